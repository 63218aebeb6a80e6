/*
 * Pins the block wire form, the errors for input that is cut short, and which bytes the header
 * hash covers. sample_block() supplies a block whose wire form is parsed, altered and compared,
 * while raw_block() builds filler of an exact length with chosen count fields for the boundary
 * table. The offsets used throughout follow one layout: header at 0, record count at 128, records
 * of 112 bytes from 132, then a 4-byte proof length and the proof itself.
 */
#include "protocol/block.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/hex.hpp"
#include "protocol/tagged_hash.hpp"

namespace vantorel {
namespace {

std::string repeat_hex(const std::string& byte_hex, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += byte_hex;
  return out;
}

// Each field gets its own value, so swapped fields or records show up: record(1) fills its hashes
// with 1, 2 and 3 and has fee 1001, record(7) uses 7, 8 and 9 with fee 1007.
PublicInputs record(std::uint8_t seed) {
  PublicInputs p;
  p.anchor.fill(seed);
  p.nullifier.fill(static_cast<std::uint8_t>(seed + 1));
  p.output_commitment.fill(static_cast<std::uint8_t>(seed + 2));
  p.fee = 1000u + seed;
  p.flags = seed;
  return p;
}

// The layout tests and the fixed digest in HashKnownAnswer depend on these header values; changing
// one means computing that digest again outside this code.
Block sample_block() {
  Block b;
  b.header.previous_hash.fill(0xA1);
  b.header.height = 0x0102030405060708ULL;
  b.header.timestamp = 1'700'000'000;
  b.header.state_root.fill(0xB2);
  b.header.transactions_count = 2;
  b.header.aggregate_proof_hash.fill(0xC3);
  b.header.difficulty_bits = 0x1F07FFFF;
  b.header.nonce = 0x1122334455667788ULL;
  b.public_inputs = {record(1), record(7)};
  b.aggregate_proof = {0xAB, 0xCD, 0xEF};
  return b;
}

// A wire form of `total` bytes whose record count field says `n` and, when the bytes reach it,
// whose proof length field says `proof_len`.
Bytes raw_block(std::size_t total, std::uint32_t n, std::uint32_t proof_len) {
  Bytes b(total, 0x5A);
  // Inputs too short for the count field stay pure filler, as writing it would run past the
  // buffer.
  if (total >= 132) put_u32_le(b.data() + 128, n);
  // For n = 1 the proof length sits at 244 and needs 248 bytes, so a 247-byte input keeps filler
  // there. The 64-bit product keeps a huge n from wrapping back into the buffer.
  const std::uint64_t len_at = 132 + 112ULL * n;
  if (total >= len_at + 4) put_u32_le(b.data() + len_at, proof_len);
  return b;
}

TEST(BlockHeader, WireLayoutIsLittleEndianInFieldOrder) {
  const auto h = sample_block().header.to_bytes();
  EXPECT_EQ(hex::encode(ByteView(h).subspan(0, 32)), repeat_hex("a1", 32));
  EXPECT_EQ(hex::encode(ByteView(h).subspan(32, 8)), "0807060504030201");
  // 1,700,000,000 is 0x6553F100, stored low byte first in eight bytes.
  EXPECT_EQ(hex::encode(ByteView(h).subspan(40, 8)), "00f1536500000000");
  EXPECT_EQ(hex::encode(ByteView(h).subspan(48, 32)), repeat_hex("b2", 32));
  EXPECT_EQ(hex::encode(ByteView(h).subspan(80, 4)), "02000000");
  EXPECT_EQ(hex::encode(ByteView(h).subspan(84, 32)), repeat_hex("c3", 32));
  EXPECT_EQ(hex::encode(ByteView(h).subspan(116, 4)), "ffff071f");
  EXPECT_EQ(hex::encode(ByteView(h).subspan(120, 8)), "8877665544332211");
}

TEST(BlockHeader, HashIsTaggedHashOfTheHeaderBytes) {
  const Block b = sample_block();
  const auto bytes = b.header.to_bytes();
  EXPECT_EQ(b.header.hash(), tagged_hash(tags::kBlockHeader, {bytes}));
  EXPECT_EQ(tags::kBlockHeader.size(), 20u);
}

TEST(Block, WireFormLayout) {
  const Block b = sample_block();
  const Bytes w = b.to_bytes();
  // 136 is the 128-byte header plus two 4-byte fields, the record count and the proof length. With
  // two records the second starts at 132 + 112 = 244, the proof length at 356 and the proof at
  // 360.
  ASSERT_EQ(w.size(), 136u + 2 * 112 + 3);
  const auto head = b.header.to_bytes();
  EXPECT_TRUE(std::equal(head.begin(), head.end(), w.begin()));
  EXPECT_EQ(get_u32_le(w.data() + 128), 2u);
  const auto r0 = b.public_inputs[0].to_bytes();
  const auto r1 = b.public_inputs[1].to_bytes();
  EXPECT_TRUE(std::equal(r0.begin(), r0.end(), w.begin() + 132));
  EXPECT_TRUE(std::equal(r1.begin(), r1.end(), w.begin() + 244));
  EXPECT_EQ(get_u32_le(w.data() + 356), 3u);
  EXPECT_EQ(hex::encode(ByteView(w).subspan(360)), "abcdef");
  // The reported size leaves out the two 4-byte length fields: 355 here, against 363 bytes on the
  // wire.
  EXPECT_EQ(b.reported_size_bytes(), 128u + 2 * 112 + 3);
}

TEST(Block, RoundTrip) {
  const Block b = sample_block();
  const auto parsed = Block::from_bytes(b.to_bytes());
  ASSERT_TRUE(std::holds_alternative<Block>(parsed));
  EXPECT_EQ(std::get<Block>(parsed), b);
}

TEST(Block, DecodeLengthBoundaries) {
  struct Case {
    const char* name;
    Bytes input;
    std::optional<BlockDecodeError> error;  // nullopt: parses
  };
  // The rows sit on both sides of each limit. With one record, the input is short of records up to
  // 243 bytes, short of the proof length from 244 to 247, and complete at 248 when L is 0.
  const Case cases[] = {
      {"135 bytes", raw_block(135, 0, 0), BlockDecodeError::PayloadTooShort},
      {"empty input", Bytes{}, BlockDecodeError::PayloadTooShort},
      {"136 bytes, n=0, L=0", raw_block(136, 0, 0), std::nullopt},
      {"n=1 in 136 bytes", raw_block(136, 1, 0), BlockDecodeError::PublicInputsEof},
      {"n=1 in 243 bytes", raw_block(243, 1, 0), BlockDecodeError::PublicInputsEof},
      {"n=1 in 244 bytes", raw_block(244, 1, 0), BlockDecodeError::MissingProofLength},
      {"n=1 in 247 bytes", raw_block(247, 1, 0), BlockDecodeError::MissingProofLength},
      {"n=1, L=0 in 248 bytes", raw_block(248, 1, 0), std::nullopt},
      {"n=2^32-1 in 200 bytes", raw_block(200, 0xFFFFFFFFu, 0), BlockDecodeError::PublicInputsEof},
      {"n=0, L exactly what is left", raw_block(136 + 10, 0, 10), std::nullopt},
      {"n=0, L one more than left", raw_block(136 + 10, 0, 11), BlockDecodeError::ProofEof},
      {"n=1, L exactly what is left", raw_block(248 + 5, 1, 5), std::nullopt},
      {"n=1, L one more than left", raw_block(248 + 5, 1, 6), BlockDecodeError::ProofEof},
      {"L=2^32-1 in 136 bytes", raw_block(136, 0, 0xFFFFFFFFu), BlockDecodeError::ProofEof},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = Block::from_bytes(c.input);
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<BlockDecodeError>(r));
      EXPECT_EQ(std::get<BlockDecodeError>(r), *c.error);
    } else {
      ASSERT_TRUE(std::holds_alternative<Block>(r));
      // An exact encoding re-encodes to the same bytes.
      EXPECT_EQ(std::get<Block>(r).to_bytes(), c.input);
    }
  }
}

TEST(Block, ErrorTexts) {
  EXPECT_EQ(to_string(BlockDecodeError::PayloadTooShort), "Block payload too short");
  EXPECT_EQ(to_string(BlockDecodeError::PublicInputsEof), "Unexpected EOF while parsing public inputs");
  EXPECT_EQ(to_string(BlockDecodeError::MissingProofLength), "Missing proof length");
  EXPECT_EQ(to_string(BlockDecodeError::ProofEof), "Unexpected EOF while reading aggregate proof");
}

TEST(Block, TrailingBytesAreIgnored) {
  const Bytes exact = sample_block().to_bytes();
  Bytes padded = exact;
  padded.insert(padded.end(), {1, 2, 3, 4, 5});
  const auto r = Block::from_bytes(padded);
  ASSERT_TRUE(std::holds_alternative<Block>(r));
  EXPECT_EQ(std::get<Block>(r), sample_block());
  // Re-encoding drops the five extra bytes, so different inputs can parse to equal blocks.
  EXPECT_EQ(std::get<Block>(r).to_bytes(), exact);
}

TEST(Block, TransactionsCountIsIndependentOfRecordCount) {
  Block b = sample_block();
  // The parser sizes the record list from the field at offset 128, not from this header field, and
  // accepts a disagreement between them.
  b.header.transactions_count = 5;
  const auto r = Block::from_bytes(b.to_bytes());
  ASSERT_TRUE(std::holds_alternative<Block>(r));
  const Block& parsed = std::get<Block>(r);
  EXPECT_EQ(parsed.header.transactions_count, 5u);
  EXPECT_EQ(parsed.public_inputs.size(), 2u);
  EXPECT_EQ(parsed.to_bytes(), b.to_bytes());
}

TEST(BlockHeader, EveryHeaderByteChangesTheHash) {
  const Bytes wire = sample_block().to_bytes();
  const Hash32 base = std::get<Block>(Block::from_bytes(wire)).header.hash();
  for (std::size_t i = 0; i < BlockHeader::kEncodedBytes; ++i) {
    Bytes changed = wire;
    changed[i] ^= 0x01;
    const auto r = Block::from_bytes(changed);
    // A changed transactions_count or aggregate proof hash must still parse, since from_bytes does
    // not check the header against the body.
    ASSERT_TRUE(std::holds_alternative<Block>(r)) << i;
    EXPECT_NE(std::get<Block>(r).header.hash(), base) << "header byte " << i;
  }
}

TEST(BlockHeader, RecordAndProofBytesDoNotEnterTheHash) {
  const Bytes wire = sample_block().to_bytes();
  const Hash32 base = sample_block().header.hash();
  // Starting at 132 also skips the record count at 128 to 131, which would change the layout in
  // the same way.
  for (std::size_t i = 132; i < wire.size(); ++i) {
    if (i >= 356 && i < 360) continue;  // the proof length field changes the layout
    Bytes changed = wire;
    changed[i] ^= 0xFF;
    const auto r = Block::from_bytes(changed);
    ASSERT_TRUE(std::holds_alternative<Block>(r)) << i;
    // Shows that the changed byte reached the parsed block, so the equal hash below is not just
    // the result of a byte being ignored.
    EXPECT_NE(std::get<Block>(r), sample_block()) << i;
    EXPECT_EQ(std::get<Block>(r).header.hash(), base) << "body byte " << i;
  }
}

// A fixed value computed by an independent BLAKE3 over the tag and the 128 header bytes.
TEST(BlockHeader, HashKnownAnswer) {
  EXPECT_EQ(hex::encode(sample_block().header.hash()),
            "b6edc27c5e129d4ab992a41e783db2434f4546cf9b9100f45a595d3155ecaede");
}

}  // namespace
}  // namespace vantorel
