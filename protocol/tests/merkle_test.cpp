#include "protocol/merkle.hpp"

#include <gtest/gtest.h>

#include "protocol/tagged_hash.hpp"

namespace vantorel {
namespace {

TEST(MerkleZeroHashes, TableShape) {
  const auto table = merkle_zero_hashes();
  EXPECT_EQ(table.size(), 33u);
  EXPECT_EQ(table[0], Hash32{});
  const std::uint8_t zeros[64] = {};
  EXPECT_EQ(table[1], tagged_hash(tags::kMerkleNode, {zeros}));
  for (unsigned l = 1; l <= MERKLE_DEPTH; ++l) EXPECT_EQ(table[l], merkle_node_hash(table[l - 1], table[l - 1]));
}

TEST(MerkleNodeHash, OrderSensitive) {
  const Hash32 a{1}, b{2};
  EXPECT_NE(merkle_node_hash(a, b), merkle_node_hash(b, a));
  EXPECT_EQ(merkle_node_hash(a, b), tagged_hash(tags::kMerkleNode, {a, b}));
}

}  // namespace
}  // namespace vantorel
