// MerkleNodeTable::walk_leaves: the stored leaves of a range in index order with one cursor,
// absent leaves skipped, a damaged (wrong-width) leaf handed over as unreadable, early stop; and
// the metadata reads inside a caller's transaction.
#include <gtest/gtest.h>

#include <vector>

#include "storage/merkle_tree.hpp"
#include "storage/tests/store_test_util.hpp"

namespace vantorel::testing {
namespace {

struct Seen {
  std::uint64_t index;
  std::optional<Hash32> value;
  friend bool operator==(const Seen&, const Seen&) = default;
};

std::vector<Seen> walk(const ChainStore& store, std::uint64_t first, std::uint64_t end, std::size_t stop_after = 1000) {
  std::vector<Seen> seen;
  auto txn = store.begin_read();
  EXPECT_TRUE(txn.ok());
  const auto walked = store.open_merkle_nodes(txn.value()).walk_leaves(first, end, [&](std::uint64_t i, const Hash32* c) {
    seen.push_back({i, c ? std::optional<Hash32>(*c) : std::nullopt});
    return seen.size() < stop_after;
  });
  EXPECT_TRUE(walked.ok());
  return seen;
}

TEST(LeafWalk, StoredLeavesOfARangeInOrderWithGapsAndDamage) {
  TempDir dir;
  {
    const ChainStore store = open_ok(dir.file());
    apply_ok(store, numbered_block(1, 0, 6));  // leaves 0..5
  }
  const Bytes short_value(31, 0xCC);
  raw_edit(dir.file(), [&](MDB_txn* txn, const auto& dbi) {
    raw_del(txn, dbi(Table::MerkleTreeNodes), u64_bytes(merkle_node_key(0, 2)));       // leaf 2 missing
    raw_put(txn, dbi(Table::MerkleTreeNodes), u64_bytes(merkle_node_key(0, 4)), short_value);  // leaf 4 damaged
  });
  const ChainStore store = open_ok(dir.file());
  auto c = [](std::uint64_t i) { return std::optional<Hash32>(test_hash("commitment", i)); };

  EXPECT_EQ(walk(store, 0, 6), (std::vector<Seen>{{0, c(0)}, {1, c(1)}, {3, c(3)}, {4, std::nullopt}, {5, c(5)}}));
  EXPECT_EQ(walk(store, 1, 4), (std::vector<Seen>{{1, c(1)}, {3, c(3)}}));
  // The level-1 nodes (keys from 1 << 56 on) are never taken for leaves, whatever the end.
  EXPECT_EQ(walk(store, 5, ~std::uint64_t{0}), (std::vector<Seen>{{5, c(5)}}));
  EXPECT_TRUE(walk(store, 6, 100).empty());
  EXPECT_TRUE(walk(store, 3, 3).empty());
  EXPECT_EQ(walk(store, 0, 6, 2), (std::vector<Seen>{{0, c(0)}, {1, c(1)}}));
}

TEST(LeafWalk, MetadataReadsInOneTransactionSeeOneState) {
  TempDir dir;
  const ChainStore store = open_ok(dir.file());
  auto before = store.begin_read();
  ASSERT_TRUE(before.ok());
  apply_ok(store, numbered_block(1, 0, 3));
  EXPECT_EQ(store.read_note_count(before.value()).value(), 0u);
  EXPECT_EQ(store.read_state_root(before.value()).value(), store.empty_subtree_hashes()[MERKLE_DEPTH]);
  EXPECT_EQ(walk(store, 0, 10).size(), 3u);
  EXPECT_EQ(store.read_note_count().value(), 3u);
}

}  // namespace
}  // namespace vantorel::testing
