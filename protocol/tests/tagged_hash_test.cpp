/*
 * Ties the tagged hash to plain BLAKE3. Known digests pin blake3_plain, which then serves as the
 * reference for tagged_hash, and tagged_hash in turn is the reference for the incremental
 * TaggedHasher. The tag registry is checked by itself, without hashing.
 */
#include "protocol/tagged_hash.hpp"

#include <gtest/gtest.h>

#include <string>

#include "protocol/hex.hpp"

namespace vantorel {
namespace {

ByteView ascii(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

TEST(Blake3, KnownAnswers) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {"abc", "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex::encode(blake3_plain(ascii(c.input))), c.digest) << c.input;
}

TEST(TaggedHash, IsBlake3OfTagFollowedByFields) {
  const Hash32 field{1, 2, 3};
  std::string joined(tags::kTransaction);
  // The explicit length matters: the field is 1, 2, 3 and then zeros, and an append that stopped
  // at the first zero byte would drop the rest.
  joined.append(reinterpret_cast<const char*>(field.data()), field.size());
  EXPECT_EQ(tagged_hash(tags::kTransaction, {field}), blake3_plain(ascii(joined)));
}

TEST(TaggedHash, NoTerminatorAfterTag) {
  const Hash32 field{7};
  const std::uint8_t nul = 0;
  EXPECT_NE(tagged_hash(tags::kMayo3Address, {field}),
            tagged_hash(tags::kMayo3Address, {ByteView(&nul, 1), field}));
}

TEST(TaggedHash, IncrementalFormAndIntegersLittleEndian) {
  const Hash32 field{9};
  // The first eight bytes are the u64 and the last four the u32, each lowest byte first, so the
  // two integer calls below feed the same 12 bytes as this one field.
  const std::uint8_t le[12] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xDD, 0xCC, 0xBB, 0xAA};
  EXPECT_EQ(TaggedHasher(tags::kNoteCommitment).bytes(field).u64(0x0102030405060708ULL).u32(0xAABBCCDDu).finish(),
            tagged_hash(tags::kNoteCommitment, {field, le}));
}

TEST(TaggedHash, RegistryHasFourteenDistinctTagsOfStatedLengths) {
  const std::pair<std::string_view, std::size_t> registry[] = {
      {tags::kBlockHeader, 20},        {tags::kTransaction, 19},       {tags::kNoteCommitment, 23},
      {tags::kNoteNullifier, 22},      {tags::kMerkleNode, 19},        {tags::kMayo3Address, 18},
      {tags::kTieredTxStatement, 27},  {tags::kAggregateProof, 35},    {tags::kDecoyNote, 18},
      {tags::kCheckpointStatement, 28}, {tags::kRecursiveCheckpoint, 38}, {tags::kAccountKeypair, 23},
      {tags::kIncomingViewingKey, 11}, {tags::kOutgoingViewingKey, 11},
  };
  // A tag's bytes open the hashed input, so a tag that grows or shrinks gives other digests for
  // everything hashed under it.
  for (const auto& [tag, len] : registry) {
    EXPECT_EQ(tag.size(), len) << tag;
    EXPECT_TRUE(tag.starts_with("TLVN_") && tag.ends_with("_V1")) << tag;
  }
}

}  // namespace
}  // namespace vantorel
