// Readers on many threads while blocks are committed (and the map grows); racing conditional
// commits that must each build on the tip they saw.
#include <gtest/gtest.h>

#include <lmdb.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "storage/chain_store.hpp"
#include "storage/merkle_tree.hpp"
#include "storage/tests/store_test_util.hpp"

namespace vantorel {
namespace {

using testing::numbered_block;
using testing::TempDir;

constexpr std::size_t kRecordsPerBlock = 20;

TEST(ChainStoreConcurrent, ReadersSeeOnlyWholeBlocksWhileTheMapGrows) {
  TempDir dir;
  // A small map, so that commits grow it while readers run.
  auto opened = ChainStore::open(dir.file(), OpenOptions{256 * 1024});
  ASSERT_TRUE(opened.ok());
  const ChainStore store = opened.value();
  constexpr std::uint64_t kBlocks = 120;

  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> snapshots{0};
  auto reader = [&] {
    std::uint64_t last_height = 0;
    while (!done.load()) {
      // One transaction: tip, count, root and the stored root node agree.
      auto txn = store.begin_read();
      ASSERT_TRUE(txn.ok()) << txn.error().fmt_debug();
      const MetadataTable meta = store.open_metadata(txn.value());
      auto height_raw = meta.get(meta::kTipHeight);
      auto count_raw = meta.get(meta::kNoteCount);
      auto root_raw = meta.get(meta::kStateRoot);
      ASSERT_TRUE(height_raw.ok() && count_raw.ok() && root_raw.ok());
      const std::uint64_t height = height_raw.value() ? get_u64_le(height_raw.value()->data()) : 0;
      const std::uint64_t count = get_u64_le(count_raw.value()->data());
      EXPECT_EQ(count, height * kRecordsPerBlock);
      EXPECT_GE(height, last_height);  // commits are never seen out of order
      last_height = height;
      auto root_node = store.open_merkle_nodes(txn.value()).get_or_empty(merkle_node_key(MERKLE_DEPTH, 0));
      ASSERT_TRUE(root_node.ok());
      EXPECT_TRUE(std::equal(root_node.value().begin(), root_node.value().end(), root_raw.value()->begin()));

      // The one-call reads, each in its own transaction.
      if (height > 0) {
        auto block = store.read_block(height);
        ASSERT_TRUE(block.ok()) << block.error().fmt_debug();
        ASSERT_TRUE(block.value().has_value());
        EXPECT_EQ(block.value()->public_inputs.size(), kRecordsPerBlock);
        auto spent = store.is_nullifier_spent(block.value()->public_inputs.back().nullifier);
        ASSERT_TRUE(spent.ok());
        EXPECT_TRUE(spent.value());
      }
      auto tip = store.read_tip();
      ASSERT_TRUE(tip.ok());
      EXPECT_GE(tip.value() ? tip.value()->height : 0, height);
      snapshots.fetch_add(1);
    }
  };

  std::vector<std::thread> readers;
  for (int i = 0; i < 6; ++i) readers.emplace_back(reader);
  for (std::uint64_t h = 1; h <= kBlocks; ++h) {
    auto r = store.apply_block(numbered_block(h, (h - 1) * kRecordsPerBlock, kRecordsPerBlock));
    ASSERT_TRUE(r.ok()) << r.error().fmt_debug();
  }
  done.store(true);
  for (auto& t : readers) t.join();
  EXPECT_GT(snapshots.load(), 0u);
  EXPECT_EQ(store.read_note_count().value(), kBlocks * kRecordsPerBlock);
}

TEST(ChainStoreConcurrent, ConditionalCommitsNeverBuildOnAStaleTip) {
  TempDir dir;
  auto opened = ChainStore::open(dir.file());
  ASSERT_TRUE(opened.ok());
  const ChainStore store = opened.value();
  constexpr std::uint64_t kTarget = 60;
  std::atomic<std::uint64_t> applied{0}, moved{0};

  // Each thread acts like the block assembler: read the tip, build the next block on it, and
  // commit only if the tip is still the one it read.
  auto producer = [&](std::uint64_t id) {
    for (std::uint64_t attempt = 0;; ++attempt) {
      auto tip = store.read_tip();
      ASSERT_TRUE(tip.ok());
      const std::optional<ChainTip> seen = tip.value();
      const std::uint64_t height = seen ? seen->height + 1 : 1;
      if (height > kTarget) return;
      Block block = numbered_block(height, (id << 32) | (attempt * 4), 3);
      block.header.previous_hash = seen ? seen->hash : Hash32{};
      auto r = store.apply_block_if(block, [&](const std::optional<ChainTip>& stored) { return stored == seen; });
      ASSERT_TRUE(r.ok()) << r.error().fmt_debug();
      (r.value() == ApplyOutcome::Applied ? applied : moved).fetch_add(1);
    }
  };
  std::vector<std::thread> producers;
  for (std::uint64_t id = 1; id <= 4; ++id) producers.emplace_back(producer, id);
  for (auto& t : producers) t.join();

  EXPECT_EQ(applied.load(), kTarget);
  EXPECT_EQ(store.read_note_count().value(), kTarget * 3);
  // One unbroken chain: every block names its parent's hash.
  Hash32 parent{};
  for (std::uint64_t h = 1; h <= kTarget; ++h) {
    auto block = store.read_block(h);
    ASSERT_TRUE(block.ok() && block.value().has_value()) << h;
    EXPECT_EQ(block.value()->header.previous_hash, parent) << h;
    parent = block.value()->header.hash();
  }
  EXPECT_EQ(store.read_tip().value(), (ChainTip{kTarget, parent}));
}

// A reader that holds a transaction and reads again while a commit waits to grow the map must
// not deadlock; the commit goes through once the reader lets go.
TEST(ChainStoreConcurrent, NestedReadWhileTheMapWaitsToGrow) {
  TempDir dir;
  auto opened = ChainStore::open(dir.file(), OpenOptions{128 * 1024});
  ASSERT_TRUE(opened.ok());
  const ChainStore store = opened.value();

  std::optional<StoreResult<ReadTxn>> held;
  held.emplace(store.begin_read());
  ASSERT_TRUE(held->ok());
  std::atomic<bool> committed{false};
  std::optional<StoreError> writer_error;
  std::thread writer([&] {
    auto r = store.apply_block(numbered_block(1, 0, 1500));  // needs several growths
    if (!r.ok()) writer_error = r.error();
    committed.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(committed.load());  // waiting for the held transaction
  for (int i = 0; i < 3; ++i) {
    auto tip = store.read_tip();  // a second transaction on this thread: no wait
    ASSERT_TRUE(tip.ok());
  }
  EXPECT_FALSE(committed.load());
  held.reset();
  writer.join();
  EXPECT_FALSE(writer_error.has_value()) << writer_error->fmt_debug();
  EXPECT_EQ(store.read_note_count().value(), 1500u);
}

// A commit on the thread that holds a read transaction cannot grow the map: it fails cleanly
// with the map-full error, and succeeds once the transaction has ended.
TEST(ChainStoreConcurrent, CommitOnAThreadHoldingAReadCannotGrowTheMap) {
  TempDir dir;
  auto opened = ChainStore::open(dir.file(), OpenOptions{128 * 1024});
  ASSERT_TRUE(opened.ok());
  const ChainStore store = opened.value();
  const Block big = numbered_block(1, 0, 1500);
  {
    auto held = store.begin_read();
    ASSERT_TRUE(held.ok());
    auto r = store.apply_block(big);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().lmdb_code(), MDB_MAP_FULL);
  }
  EXPECT_FALSE(store.read_tip().value().has_value());
  auto r = store.apply_block(big);
  ASSERT_TRUE(r.ok()) << r.error().fmt_debug();
}

}  // namespace
}  // namespace vantorel
