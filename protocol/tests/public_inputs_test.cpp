/*
 * Pins the 112-byte record that PublicInputs writes and the hash taken over it. The record is
 * compared slice by slice, parsed back and hashed under the transaction tag, and one complete
 * digest is held against a stored value.
 */
#include "protocol/public_inputs.hpp"

#include <gtest/gtest.h>

#include "protocol/hex.hpp"
#include "protocol/tagged_hash.hpp"

namespace vantorel {
namespace {

TEST(PublicInputs, LayoutIsLittleEndianInFieldOrder) {
  PublicInputs p;
  p.anchor.fill(0x11);
  p.nullifier.fill(0x22);
  p.output_commitment.fill(0x33);
  p.fee = 0x0102030405060708ULL;
  p.flags = 0xA0;
  const auto b = p.to_bytes();
  EXPECT_EQ(hex::encode(ByteView(b).subspan(0, 32)), std::string(64, '1'));
  EXPECT_EQ(hex::encode(ByteView(b).subspan(32, 32)), std::string(64, '2'));
  EXPECT_EQ(hex::encode(ByteView(b).subspan(64, 32)), std::string(64, '3'));
  // Bytes 96..103 are the fee, lowest byte 08 first, and bytes 104..111 the flags, so 0xA0 comes
  // out as a0 followed by seven zero bytes.
  EXPECT_EQ(hex::encode(ByteView(b).subspan(96, 16)), "0807060504030201a000000000000000");
  EXPECT_EQ(PublicInputs::from_bytes(b), p);
  EXPECT_EQ(p.tx_hash(), tagged_hash(tags::kTransaction, {b}));
}

TEST(PublicInputs, HashCoversFlags) {
  PublicInputs a, b;
  b.flags = 1;
  EXPECT_NE(a.tx_hash(), b.tx_hash());
}

// A fixed value computed by an independent BLAKE3 over the tag and the 112-byte record.
TEST(PublicInputs, TxHashKnownAnswer) {
  PublicInputs p;
  p.anchor.fill(0x11);
  p.nullifier.fill(0x22);
  p.output_commitment.fill(0x33);
  p.fee = 0x0102030405060708ULL;
  p.flags = 0xA0;
  EXPECT_EQ(hex::encode(p.tx_hash()), "193ed150aad14eddbb99cca63068a39b0e75e30536b5ebba48ad7f6f4f3ae644");
}

}  // namespace
}  // namespace vantorel
