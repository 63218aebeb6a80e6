// MerkleNodeTable::for_each_leaf: the stored leaves in index order within a range, nothing of the
// upper levels, early stop; and the metadata reads inside a caller's transaction.
#include <gtest/gtest.h>

#include "storage/merkle_tree.hpp"
#include "storage/tests/store_test_util.hpp"

namespace vantorel {
namespace {

std::vector<std::pair<std::uint64_t, Hash32>> walk(const ChainStore& store, std::uint64_t first, std::uint64_t end,
                                                   std::size_t stop_after = SIZE_MAX) {
  std::vector<std::pair<std::uint64_t, Hash32>> seen;
  auto txn = store.begin_read();
  EXPECT_TRUE(txn.ok());
  auto r = store.open_merkle_nodes(txn.value()).for_each_leaf(first, end, [&](std::uint64_t i, ByteView v) {
    Hash32 h{};
    EXPECT_EQ(v.size(), 32u);
    std::copy(v.begin(), v.end(), h.begin());
    seen.emplace_back(i, h);
    return seen.size() < stop_after;
  });
  EXPECT_TRUE(r.ok());
  return seen;
}

TEST(LeafWalk, VisitsStoredLeavesInOrderWithinTheRange) {
  testing::TempDir dir;
  const ChainStore store = testing::open_ok(dir.file());
  EXPECT_TRUE(walk(store, 0, 100).empty());
  testing::apply_ok(store, testing::numbered_block(1, 0, 5));
  const auto all = walk(store, 0, UINT64_MAX);
  ASSERT_EQ(all.size(), 5u);  // the 33 nodes per path above level 0 are not leaves
  for (std::uint64_t i = 0; i < 5; ++i) {
    EXPECT_EQ(all[i].first, i);
    EXPECT_EQ(all[i].second, testing::test_hash("commitment", i));
  }
  const auto middle = walk(store, 1, 4);
  ASSERT_EQ(middle.size(), 3u);
  EXPECT_EQ(middle.front().first, 1u);
  EXPECT_EQ(middle.back().first, 3u);
  EXPECT_EQ(walk(store, 2, UINT64_MAX, 2).size(), 2u);
  EXPECT_TRUE(walk(store, 4, 4).empty());
  EXPECT_TRUE(walk(store, 9, 3).empty());
}

TEST(LeafWalk, MetadataReadsInOneTransactionSeeOneState) {
  testing::TempDir dir;
  const ChainStore store = testing::open_ok(dir.file());
  auto before = store.begin_read();
  ASSERT_TRUE(before.ok());
  testing::apply_ok(store, testing::numbered_block(1, 0, 3));
  EXPECT_EQ(store.read_note_count(before.value()).value(), 0u);
  EXPECT_EQ(store.read_state_root(before.value()).value(), store.empty_subtree_hashes()[MERKLE_DEPTH]);
  EXPECT_TRUE(walk(store, 0, 10).size() == 3u);
  EXPECT_EQ(store.read_note_count().value(), 3u);
}

}  // namespace
}  // namespace vantorel
