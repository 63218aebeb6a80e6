// The tiered public-input buffer: every parser refusal at its boundary, trailing bytes, and the
// statement hash over exactly the bytes the layout names.
#include "protocol/tiered_tx.hpp"

#include <gtest/gtest.h>

#include <string>

#include "protocol/tagged_hash.hpp"
#include "protocol/tests/tiered_buffer.hpp"

namespace vantorel {
namespace {

// A well-formed buffer of `tier` whose values derive from `seed` (tier 1: 183 bytes, tier 2: 439).
Bytes buffer_for(std::uint8_t tier, std::uint8_t seed = 1) {
  TieredPublicInputs t;
  t.tier = tier;
  // With seed 1 the anchor is the bytes 1 to 32, so a shifted read shows up in the first byte.
  for (int i = 0; i < 32; ++i) t.anchor[i] = static_cast<std::uint8_t>(seed + i);
  t.nullifiers.resize(tier == 2 ? 4 : 2);
  t.commitments.resize(tier == 2 ? 8 : 2);
  // k counts bytes across the whole list: k / 32 picks the entry and k % 32 the byte within it.
  // The cast wraps modulo 256, yet entries start 32 apart and a list has at most eight, so no two
  // entries of one list are equal. The swap in EveryFieldCounts depends on that.
  for (std::size_t k = 0; k < t.nullifiers.size() * 32; ++k) t.nullifiers[k / 32][k % 32] = static_cast<std::uint8_t>(0x40 + seed + k);
  for (std::size_t k = 0; k < t.commitments.size() * 32; ++k) t.commitments[k / 32][k % 32] = static_cast<std::uint8_t>(0x80 + seed + k);
  // The eight bytes of each number differ from one another, so a wrong byte order or offset cannot
  // give the same value.
  t.fee = 0x0102030405060708ULL;
  t.flags = 0xF0E0D0C0B0A09080ULL;
  return tiered_buffer::encode(t);
}

// Folds both outcomes of the parser into one string so that the table can compare them directly.
// No error text reads "ok", so success cannot be mistaken for a refusal.
std::string parse_text(const Bytes& b) {
  const auto r = TieredPublicInputs::from_bytes(b);
  if (const auto* e = std::get_if<TieredParseError>(&r)) return std::string(to_text(*e));
  return "ok";
}

// n must not exceed b.size(), or the end iterator would lie beyond the buffer.
Bytes prefix(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

TEST(TieredParse, LengthsAndFieldsTable) {
  const Bytes t1 = buffer_for(1);
  const Bytes t2 = buffer_for(2);
  ASSERT_EQ(t1.size(), 183u);
  ASSERT_EQ(t2.size(), 439u);
  // 54 is one byte below the shortest accepted length. The wrong magic added here must not change
  // the answer, since the length is tested before the magic is read.
  Bytes bad_magic_54 = prefix(t1, 54);
  bad_magic_54[0] = 'X';
  Bytes lower_magic = t1;
  lower_magic[0] = 'v';
  Bytes tier0 = t1, tier3 = t1;
  tier0[4] = 0;
  tier3[4] = 3;
  Bytes t1_commit8 = t1;
  // Tier 1 has its commitment count at offset 102: 38 bytes up to and including the nullifier
  // count, then two nullifiers of 32 bytes.
  t1_commit8[38 + 64] = 8;
  Bytes t2_null2 = t2;
  // Offset 37 is the nullifier count, after 4 bytes of magic, the tier byte and the 32-byte
  // anchor.
  t2_null2[37] = 2;
  Bytes t1_trailing = t1;
  t1_trailing.resize(200, 0xEE);

  struct Case {
    const char* name;
    Bytes buffer;
    const char* text;
  };
  // The cut lengths follow from the layout. At 55 bytes only 17 remain after offset 38, too few
  // for one nullifier. A tier 1 buffer of 150 bytes has 47 left after its commitment count, enough
  // for one commitment but not two. Its commitments end at 167, so 182 bytes leave 15 of the 16
  // that fee and flags need.
  const Case cases[] = {
      {"empty", {}, "Buffer too short for tiered public inputs"},
      {"54 bytes, even with a wrong magic", bad_magic_54, "Buffer too short for tiered public inputs"},
      {"55 bytes with a valid head", prefix(t1, 55), "EOF reading nullifiers"},
      {"magic in lower case", lower_magic, "Invalid tiered magic header"},
      {"tier 0", tier0, "Unknown transaction tier"},
      {"tier 3", tier3, "Unknown transaction tier"},
      {"tier 1 ending after its nullifiers (102)", prefix(t1, 102), "EOF reading commitments"},
      {"tier 2 ending after its nullifiers (166)", prefix(t2, 166), "EOF reading commitments"},
      {"tier 1 cut inside its commitments", prefix(t1, 150), "EOF reading commitments"},
      {"tier 1 with commitment count 8", t1_commit8, "Commitment count does not match tier slot count"},
      {"tier 2 with nullifier count 2", t2_null2, "Nullifier count does not match tier slot count"},
      {"tier 1 one byte short of its flags (182)", prefix(t1, 182), "Missing fee or flags"},
      {"tier 1 right after its commitments (167)", prefix(t1, 167), "Missing fee or flags"},
      {"tier 1 complete (183)", t1, "ok"},
      {"tier 1 with trailing bytes (200)", t1_trailing, "ok"},
      {"tier 2 complete (439)", t2, "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_text(c.buffer), c.text) << c.name;
}

TEST(TieredParse, FieldsInBufferOrderAndTrailingBytesIgnored) {
  const Bytes t2 = buffer_for(2, 9);
  const auto parsed = std::get<TieredPublicInputs>(TieredPublicInputs::from_bytes(t2));
  EXPECT_EQ(parsed.tier, 2);
  EXPECT_EQ(parsed.anchor[0], 9);
  ASSERT_EQ(parsed.nullifiers.size(), 4u);
  ASSERT_EQ(parsed.commitments.size(), 8u);
  // The last byte of the last nullifier is 64 + 9 + 127 = 200. The commitment byte below is 128 +
  // 9 + 224 = 361, which the cast reduces to 105, just as buffer_for did.
  EXPECT_EQ(parsed.nullifiers[3][31], static_cast<std::uint8_t>(0x40 + 9 + 3 * 32 + 31));
  EXPECT_EQ(parsed.commitments[7][0], static_cast<std::uint8_t>(0x80 + 9 + 7 * 32));
  EXPECT_EQ(parsed.fee, 0x0102030405060708ULL);
  EXPECT_EQ(parsed.flags, 0xF0E0D0C0B0A09080ULL);

  Bytes longer = buffer_for(1);
  const auto base = std::get<TieredPublicInputs>(TieredPublicInputs::from_bytes(longer));
  longer.resize(200, 0x77);
  const auto with_tail = std::get<TieredPublicInputs>(TieredPublicInputs::from_bytes(longer));
  EXPECT_EQ(with_tail, base);
  EXPECT_EQ(with_tail.statement_hash(), base.statement_hash());
}

// The hashed input, written out from the buffer itself: the tag, then bytes 4..4 (tier),
// 5..36 (anchor), the nullifiers, the commitments (skipping both count bytes), fee and flags.
TEST(TieredStatementHash, HashesTierAnchorSlotsFeeAndFlags) {
  for (const std::uint8_t tier : {std::uint8_t{1}, std::uint8_t{2}}) {
    const Bytes b = buffer_for(tier);
    const std::size_t n = tier == 2 ? 4 : 2;
    Bytes input;
    input.reserve(512);
    input.insert(input.end(), tags::kTieredTxStatement.begin(), tags::kTieredTxStatement.end());
    input.push_back(b[4]);
    input.insert(input.end(), b.begin() + 5, b.begin() + 37);
    // The nullifiers begin right after their count byte at 37. The next insert starts at 39 + 32 *
    // n to step over the commitment count, and may run to b.end() because this buffer has no
    // trailing bytes.
    input.insert(input.end(), b.begin() + 38, b.begin() + 38 + static_cast<std::ptrdiff_t>(32 * n));
    input.insert(input.end(), b.begin() + 39 + static_cast<std::ptrdiff_t>(32 * n), b.end());
    // Tier 1 adds up to 27 tag bytes + 1 + 32 + 64 + 64 + 16 = 204, tier 2 to 27 + 1 + 32 + 128 +
    // 256 + 16 = 460.
    EXPECT_EQ(input.size(), tier == 1 ? 204u : 460u);
    const auto parsed = std::get<TieredPublicInputs>(TieredPublicInputs::from_bytes(b));
    EXPECT_EQ(parsed.statement_hash(), blake3_plain(input)) << int(tier);
  }
}

TEST(TieredStatementHash, EveryFieldCounts) {
  const auto base = std::get<TieredPublicInputs>(TieredPublicInputs::from_bytes(buffer_for(1)));
  // Each edit works on a fresh copy of base, so edits do not add up and a true result belongs to
  // that one change.
  auto changed = [&](auto&& edit) {
    TieredPublicInputs t = base;
    edit(t);
    return t.statement_hash() != base.statement_hash();
  };
  EXPECT_TRUE(changed([](TieredPublicInputs& t) { t.anchor[31] ^= 1; }));
  EXPECT_TRUE(changed([](TieredPublicInputs& t) { t.nullifiers[1][0] ^= 1; }));
  EXPECT_TRUE(changed([](TieredPublicInputs& t) { t.commitments[0][5] ^= 1; }));
  EXPECT_TRUE(changed([](TieredPublicInputs& t) { t.fee += 1; }));
  EXPECT_TRUE(changed([](TieredPublicInputs& t) { t.flags ^= 1; }));
  // The same bytes in another order must hash differently. The two nullifiers start with 0x41 and
  // 0x61, so the swap really changes the input.
  EXPECT_TRUE(changed([](TieredPublicInputs& t) { std::swap(t.nullifiers[0], t.nullifiers[1]); }));
}

}  // namespace
}  // namespace vantorel
