/*
 * Checks the node hash, the table of empty-subtree hashes and the fold from a leaf up to a root.
 * The expected values are built level by level with the node hash, which is itself compared with
 * the tagged hash, and two table entries are pinned to fixed answers.
 */
#include "protocol/merkle.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/hex.hpp"
#include "protocol/tagged_hash.hpp"

namespace vantorel {
namespace {

TEST(MerkleZeroHashes, TableShape) {
  const auto table = merkle_zero_hashes();
  EXPECT_EQ(table.size(), 33u);
  EXPECT_EQ(table[0], Hash32{});
  // Two all-zero 32-byte children side by side, the input of the lowest parent node.
  const std::uint8_t zeros[64] = {};
  EXPECT_EQ(table[1], tagged_hash(tags::kMerkleNode, {zeros}));
  for (unsigned l = 1; l <= MERKLE_DEPTH; ++l) EXPECT_EQ(table[l], merkle_node_hash(table[l - 1], table[l - 1]));
}

TEST(MerkleNodeHash, OrderSensitive) {
  const Hash32 a{1}, b{2};
  EXPECT_NE(merkle_node_hash(a, b), merkle_node_hash(b, a));
  EXPECT_EQ(merkle_node_hash(a, b), tagged_hash(tags::kMerkleNode, {a, b}));
}

TEST(MerkleFold, IndexZeroWithZeroSiblingsKeepsCurrentOnTheLeft) {
  const Hash32 leaf{7};
  Hash32 expected = leaf;
  // The siblings here are plain zero hashes, not the empty-subtree hash of each level.
  for (unsigned l = 0; l < MERKLE_DEPTH; ++l) expected = merkle_node_hash(expected, Hash32{});
  EXPECT_EQ(merkle_fold(leaf, MerklePath{}, 0), expected);
}

TEST(MerkleFold, IndexBitPicksTheSideAtEachLevel) {
  MerklePath siblings{};
  // Every level gets a different sibling, so using one at the wrong level changes the root.
  for (unsigned l = 0; l < MERKLE_DEPTH; ++l) siblings[l] = Hash32{static_cast<std::uint8_t>(l + 1)};
  const Hash32 leaf{0xEE};
  // Index 0b101: right child at levels 0 and 2, left child elsewhere.
  Hash32 expected = leaf;
  for (unsigned l = 0; l < MERKLE_DEPTH; ++l) {
    expected = (l == 0 || l == 2) ? merkle_node_hash(siblings[l], expected) : merkle_node_hash(expected, siblings[l]);
  }
  EXPECT_EQ(merkle_fold(leaf, siblings, 5), expected);
  // Bits 32..63 are not part of the path.
  EXPECT_EQ(merkle_fold(leaf, siblings, (std::uint64_t{1} << 32) + 5), expected);
  EXPECT_EQ(merkle_fold(leaf, siblings, 0xFFFFFFFF00000005ULL), expected);
  // Index 4 is 0b100: clearing bit 0 moves the leaf to the left at level 0.
  EXPECT_NE(merkle_fold(leaf, siblings, 4), expected);
}

TEST(MerkleFold, EmptySiblingsAtIndexZeroFromEmptyLeafGiveEmptyRoot) {
  const auto table = merkle_zero_hashes();
  MerklePath siblings{};
  // Copies entries 0 to 31, one sibling per level; the last entry is left out because it is the
  // expected root.
  std::copy_n(table.begin(), MERKLE_DEPTH, siblings.begin());
  EXPECT_EQ(merkle_fold(table[0], siblings, 0), table[MERKLE_DEPTH]);
}

// Fixed values computed by an independent BLAKE3: entry 32 is the state root of every new chain.
TEST(MerkleZeroHashes, KnownAnswers) {
  const auto table = merkle_zero_hashes();
  EXPECT_EQ(hex::encode(table[1]), "50ff6aea24e2447af54405a8446b3c81a524fca15b0b24ba42f9288569499faf");
  EXPECT_EQ(hex::encode(table[MERKLE_DEPTH]), "944b85fb73c22dab5c3ffb7c597bf488b2419ba79a3f7a5668b323ca283a7d43");
}

}  // namespace
}  // namespace vantorel
