// The LMDB map never caps the chain: a store opened with a tiny map grows it as blocks arrive.
#include <gtest/gtest.h>

#include "storage/chain_store.hpp"
#include "storage/tests/store_test_util.hpp"

namespace vantorel {
namespace {

using testing::numbered_block;
using testing::TempDir;

constexpr std::uint64_t kTinyMap = 128 * 1024;

TEST(MapGrowth, StoreGrowsPastItsInitialMapWithoutLosingABlock) {
  TempDir dir;
  const auto file = dir.file();
  std::vector<Block> blocks;
  std::vector<Hash32> leaves;
  {
    auto opened = ChainStore::open(file, OpenOptions{kTinyMap});
    ASSERT_TRUE(opened.ok()) << opened.error().fmt_debug();
    const ChainStore& store = opened.value();
    std::uint64_t next = 0;
    // Many small blocks, then one whose commit alone needs several doublings.
    for (std::uint64_t h = 1; h <= 41; ++h) {
      const std::size_t size = h == 41 ? 2000 : 150;
      blocks.push_back(numbered_block(h, next, size));
      next += size;
      auto r = store.apply_block(blocks.back());
      ASSERT_TRUE(r.ok()) << "block " << h << ": " << r.error().fmt_debug();
    }
    for (const Block& b : blocks) {
      for (const PublicInputs& p : b.public_inputs) leaves.push_back(p.output_commitment);
    }
    EXPECT_EQ(store.read_note_count().value(), leaves.size());
    EXPECT_EQ(store.read_state_root().value(), testing::reference_root(leaves));
  }
  EXPECT_GT(std::filesystem::file_size(file), 16 * kTinyMap);

  // Reopened with the same tiny map request: LMDB keeps the size the file has grown to.
  auto reopened = ChainStore::open(file, OpenOptions{kTinyMap});
  ASSERT_TRUE(reopened.ok()) << reopened.error().fmt_debug();
  for (const Block& b : blocks) {
    auto stored = reopened.value().read_block(b.header.height);
    ASSERT_TRUE(stored.ok() && stored.value().has_value()) << b.header.height;
    EXPECT_EQ(*stored.value(), b);
  }
  EXPECT_EQ(reopened.value().read_tip().value(), (ChainTip{41, blocks.back().header.hash()}));
  ASSERT_TRUE(reopened.value().apply_block(numbered_block(42, 1'000'000, 500)).ok());
}

// A read transaction held on one store says nothing about another store's map: the commit to
// the second store may grow its map although this thread holds a transaction of the first.
TEST(MapGrowth, AReadHeldOnAnotherStoreDoesNotStopGrowth) {
  TempDir dir;
  auto other = ChainStore::open(dir.file("other.mdb"));
  ASSERT_TRUE(other.ok()) << other.error().fmt_debug();
  auto grown = ChainStore::open(dir.file("grown.mdb"), OpenOptions{kTinyMap});
  ASSERT_TRUE(grown.ok()) << grown.error().fmt_debug();

  auto held = other.value().begin_read();
  ASSERT_TRUE(held.ok());
  const Block big = numbered_block(1, 0, 1500);  // needs several doublings of the tiny map
  auto r = grown.value().apply_block(big);
  ASSERT_TRUE(r.ok()) << r.error().fmt_debug();
  EXPECT_EQ(grown.value().read_note_count().value(), 1500u);
}

}  // namespace
}  // namespace vantorel
