/*
 * Checks that an address is the tagged hash of a key's raw bytes, and that verification says yes
 * just for the exact message and signature. The address tests share one deterministic byte
 * pattern, which is what lets a fixed answer be compared, while the verification test needs a real
 * key pair from the fixture because it has to sign.
 */
#include "protocol/keys.hpp"

#include <gtest/gtest.h>

#include "protocol/hex.hpp"
#include "protocol/tests/tx_fixture.hpp"
#include "protocol/tagged_hash.hpp"

namespace vantorel {
namespace {

std::array<std::uint8_t, kMayo3PublicKeyBytes> sample_key() {
  std::array<std::uint8_t, kMayo3PublicKeyBytes> k{};
  // The cast wraps modulo 256: index 0 gives 7, index 1 gives 38, index 9 gives 286 - 256 = 30.
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return k;
}

TEST(DeriveAddress, HashesTagAndKeyBytes) {
  const auto raw = sample_key();
  const auto key = Mayo3PublicKey::from_bytes(raw);
  EXPECT_EQ(derive_address(key), tagged_hash(tags::kMayo3Address, {raw}));
  EXPECT_EQ(derive_address(Mayo3PublicKey::from_bytes(raw)), derive_address(key));
}

TEST(DeriveAddress, AnyChangedByteChangesAddress) {
  const auto raw = sample_key();
  const auto base = derive_address(Mayo3PublicKey::from_bytes(raw));
  // First, inner and last byte, so a hash that stopped short of the key's end would be caught.
  for (std::size_t pos : {std::size_t{0}, std::size_t{1493}, kMayo3PublicKeyBytes - 1}) {
    auto changed = raw;
    changed[pos] ^= 0x01;
    EXPECT_NE(derive_address(Mayo3PublicKey::from_bytes(changed)), base) << pos;
  }
}

// A fixed value computed by an independent BLAKE3 (the input spans three 1,024-byte chunks).
TEST(DeriveAddress, KnownAnswer) {
  EXPECT_EQ(hex::encode(derive_address(Mayo3PublicKey::from_bytes(sample_key()))),
            "bc371b8b045ab2b2593cff207b7b6785aabf26f61a92a50bf4062037e7feb7bf");
}

TEST(Mayo3Verify, TrueOnlyForTheSignedMessage) {
  const auto& key = tx_fixture::fixture_key();
  Hash32 message{};
  message.fill(0x5C);
  std::array<std::uint8_t, kMayo3SignatureBytes> sig{};
  mayo3::sign(key.secret_key, message, Hash32{}, sig);
  const ByteView pk = key.public_key.bytes();
  EXPECT_TRUE(mayo3_verify(pk, message, sig));

  Hash32 other = message;
  other[31] ^= 1;
  EXPECT_FALSE(mayo3_verify(pk, other, sig));  // a valid signature, but of another message
  auto flipped = sig;
  flipped[100] ^= 1;
  EXPECT_FALSE(mayo3_verify(pk, message, flipped));
  // Inputs of other lengths are a plain "no".
  EXPECT_FALSE(mayo3_verify(pk.first(kMayo3PublicKeyBytes - 1), message, sig));
  // The cut signature is a prefix of the valid one, so its length is the reason for refusal.
  EXPECT_FALSE(mayo3_verify(pk, message, ByteView(sig).first(kMayo3SignatureBytes - 1)));
  EXPECT_FALSE(mayo3_verify(ByteView{}, message, ByteView{}));
}

}  // namespace
}  // namespace vantorel
