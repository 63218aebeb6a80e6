// The assembler's commit against blocks committed by another writer (as a peer's blocks are).
// First the interleaving that matters, forced: another block lands between the assembly's tip
// read and its commit, and the assembly ends with its error text instead of storing a block on a
// stale tip. Then both writers at full speed with random delays until each has committed several
// blocks: whatever the interleaving, the stored chain stays one chain whose headers carry the
// tree root of the blocks below them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "daemon/assembler.hpp"
#include "daemon/server/node_event.hpp"
#include "protocol/tests/tx_fixture.hpp"
#include "storage/tests/store_test_util.hpp"

namespace vantorel::daemon {
namespace {

constexpr std::string_view kTipMovedText =
    "Failed to commit block to storage: Chain tip moved while the block was being assembled";

// Commits a block as the peer hook does: built on the tip it reads, committed only above the
// stored tip. Records serial..serial+1. True when it was applied.
bool commit_peer_block(const ChainStore& store, std::uint64_t serial) {
  const auto tip = store.read_tip();
  const auto root = store.read_state_root();
  EXPECT_TRUE(tip.ok() && root.ok());
  if (!tip.ok() || !root.ok()) return false;
  const std::uint64_t height = tip.value() ? tip.value()->height + 1 : 1;
  Block b = testing::numbered_block(height, serial, 2);
  b.header.previous_hash = tip.value() ? tip.value()->hash : Hash32{};
  b.header.state_root = root.value();
  const auto applied = store.apply_block_if(b, [height](const std::optional<ChainTip>& t) {
    return height > (t ? t->height : 0);
  });
  EXPECT_TRUE(applied.ok());
  return applied.ok() && applied.value() == ApplyOutcome::Applied;
}

std::vector<Transaction> one(std::uint64_t seed) {
  std::vector<Transaction> batch;
  batch.push_back(tx_fixture::make_transaction({.seed = seed}));
  return batch;
}

// Walks the stored chain from block 1: each block links to the one below it and carries the root
// of every commitment below it; the store's own tip, root and count agree at the end.
void expect_one_consistent_chain(const ChainStore& store) {
  const auto tip = store.read_tip();
  ASSERT_TRUE(tip.ok() && tip.value());
  std::vector<Hash32> leaves;
  Hash32 previous{};
  for (std::uint64_t h = 1; h <= tip.value()->height; ++h) {
    SCOPED_TRACE("height " + std::to_string(h));
    const auto b = store.read_block(h);
    ASSERT_TRUE(b.ok() && b.value());
    EXPECT_EQ(b.value()->header.previous_hash, previous);
    EXPECT_EQ(b.value()->header.state_root, testing::reference_root(leaves));
    for (const PublicInputs& p : b.value()->public_inputs) leaves.push_back(p.output_commitment);
    previous = b.value()->header.hash();
  }
  EXPECT_EQ(previous, tip.value()->hash);
  EXPECT_EQ(store.read_state_root().value(), testing::reference_root(leaves));
  EXPECT_EQ(store.read_note_count().value(), leaves.size());
}

TEST(AssemblerConcurrency, ABlockCommittedBetweenTipReadAndCommitEndsTheAssembly) {
  testing::TempDir dir;
  auto opened = ChainStore::open(dir.file());
  ASSERT_TRUE(opened.ok());
  const ChainStore store = std::move(opened).value();
  const server::EventSender events(server::EVENT_CHANNEL_CAPACITY);
  auto announced = events.subscribe();
  ASSERT_TRUE(commit_peer_block(store, 0));  // height 1

  // The assembly reads tip 1 and builds block 2; another block 2 is committed before its commit.
  auto built = build_block(store, one(1));
  ASSERT_TRUE(std::holds_alternative<BuiltBlock>(built));
  EXPECT_EQ(std::get<BuiltBlock>(built).block.header.height, 2u);
  const Hash32 built_output = std::get<BuiltBlock>(built).block.public_inputs.at(0).output_commitment;
  ASSERT_TRUE(commit_peer_block(store, 2));
  const auto peer_block = store.read_block(2).value();
  const auto lost = commit_built_block(store, events, std::move(std::get<BuiltBlock>(built)));
  ASSERT_TRUE(std::holds_alternative<AssemblyError>(lost));
  EXPECT_EQ(std::get<AssemblyError>(lost).text, kTipMovedText);
  // The block's transaction comes back for the pool.
  ASSERT_EQ(std::get<AssemblyError>(lost).unused.size(), 1u);
  EXPECT_EQ(std::get<AssemblyError>(lost).unused[0].public_inputs.output_commitment, built_output);
  EXPECT_EQ(store.read_tip().value()->height, 2u);
  EXPECT_EQ(store.read_block(2).value(), peer_block);  // not overwritten
  EXPECT_TRUE(std::holds_alternative<broadcast::Empty>(announced.try_recv()));

  // The next assembly reads the new tip and builds on the other writer's block.
  const auto next = assemble_block(store, events, one(2));
  ASSERT_TRUE(std::holds_alternative<Block>(next));
  EXPECT_EQ(std::get<Block>(next).header.height, 3u);
  EXPECT_EQ(std::get<Block>(next).header.previous_hash, peer_block->header.hash());
  EXPECT_FALSE(std::holds_alternative<broadcast::Empty>(announced.try_recv()));
  expect_one_consistent_chain(store);
}

TEST(AssemblerConcurrency, ChainStaysOneChainWhileAnotherWriterCommits) {
  // Both writers must commit at least this many blocks; the bound on assemblies is generous
  // (normally a few dozen suffice), so the run ends by itself whatever the scheduling.
  constexpr int kEach = 3;
  constexpr int kMaxAssemblies = 2000;
  testing::TempDir dir;
  auto opened = ChainStore::open(dir.file());
  ASSERT_TRUE(opened.ok());
  const ChainStore store = std::move(opened).value();
  const server::EventSender events(server::EVENT_CHANNEL_CAPACITY);

  // The other writer commits one block per assembly, after a random delay of up to twice the
  // last assembly's duration: sometimes before the assembly reads the tip, sometimes between
  // that read and its commit, sometimes after.
  std::atomic<bool> done{false};
  std::atomic<int> started{0};
  std::atomic<std::int64_t> last_us{1000};
  std::atomic<int> peer_blocks{0};
  std::thread peer([&] {
    std::mt19937 rng(12345);
    std::uint64_t serial = 0;
    int seen = 0;
    while (!done.load()) {
      if (started.load() == seen) {
        std::this_thread::yield();
        continue;
      }
      seen = started.load();
      std::uniform_int_distribution<std::int64_t> delay(0, 2 * last_us.load());
      std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
      if (commit_peer_block(store, serial)) peer_blocks.fetch_add(1);
      serial += 2;
    }
  });

  int assembled = 0, lost = 0, runs = 0;
  for (; runs < kMaxAssemblies && (assembled < kEach || peer_blocks.load() < kEach); ++runs) {
    auto batch = one(1000u + static_cast<std::uint64_t>(runs));
    const auto t0 = std::chrono::steady_clock::now();
    started.fetch_add(1);
    const auto outcome = assemble_block(store, events, std::move(batch));
    last_us.store(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    if (std::holds_alternative<Block>(outcome)) {
      ++assembled;
    } else {
      ASSERT_TRUE(std::holds_alternative<AssemblyError>(outcome));
      EXPECT_EQ(std::get<AssemblyError>(outcome).text, kTipMovedText);
      ++lost;
    }
  }
  done.store(true);
  peer.join();
  EXPECT_GE(assembled, kEach) << runs << " assemblies";
  EXPECT_GE(peer_blocks.load(), kEach) << runs << " assemblies";
  EXPECT_EQ(assembled + lost, runs);
  expect_one_consistent_chain(store);
}

}  // namespace
}  // namespace vantorel::daemon
