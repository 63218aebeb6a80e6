// The assembler's commit against blocks committed at the same time by another task (as a peer's
// blocks are): whatever the interleaving, the stored chain stays one chain whose headers carry
// the tree root of the blocks below them, and an assembly that lost the race ends with its error
// text instead of overwriting the other block.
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

TEST(AssemblerConcurrency, CommitsNeverInterleaveWithAnotherWritersBlock) {
  constexpr int kAssemblies = 60;
  testing::TempDir dir;
  auto opened = ChainStore::open(dir.file());
  ASSERT_TRUE(opened.ok());
  const ChainStore store = std::move(opened).value();
  const server::EventSender events(server::EVENT_CHANNEL_CAPACITY);

  std::vector<Transaction> txs;
  for (int i = 0; i < kAssemblies; ++i) txs.push_back(tx_fixture::make_transaction({.seed = 1000u + i}));

  // The other writer commits one block per assembly, after a random delay of up to twice the
  // last assembly's duration: sometimes before the assembly reads the tip, sometimes between
  // that read and its commit, sometimes after.
  std::atomic<bool> done{false};
  std::atomic<int> started{0};
  std::atomic<std::int64_t> last_us{1000};
  int peer_blocks = 0;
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
      // Like the peer hook: built on the tip it reads, committed only above the stored tip.
      const auto tip = store.read_tip();
      const auto root = store.read_state_root();
      ASSERT_TRUE(tip.ok() && root.ok());
      const std::uint64_t height = tip.value() ? tip.value()->height + 1 : 1;
      Block b = testing::numbered_block(height, serial, 2);
      serial += 2;
      b.header.previous_hash = tip.value() ? tip.value()->hash : Hash32{};
      b.header.state_root = root.value();
      const auto applied = store.apply_block_if(b, [height](const std::optional<ChainTip>& t) {
        return height > (t ? t->height : 0);
      });
      ASSERT_TRUE(applied.ok());
      if (applied.value() == ApplyOutcome::Applied) ++peer_blocks;
    }
  });

  int assembled = 0, lost = 0;
  for (Transaction& tx : txs) {
    std::vector<Transaction> batch;
    batch.push_back(std::move(tx));
    const auto t0 = std::chrono::steady_clock::now();
    started.fetch_add(1);
    const auto outcome = assemble_block(store, events, std::move(batch));
    last_us.store(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    if (std::holds_alternative<Block>(outcome)) {
      ++assembled;
    } else {
      ASSERT_TRUE(std::holds_alternative<AssemblyError>(outcome));
      EXPECT_EQ(std::get<AssemblyError>(outcome).text,
                "Failed to commit block to storage: Chain tip moved while the block was being assembled");
      ++lost;
    }
  }
  done.store(true);
  peer.join();
  EXPECT_GT(assembled, 0);
  EXPECT_GT(peer_blocks, 0);
  EXPECT_EQ(assembled + lost, kAssemblies);

  // Walk the stored chain from block 1: each block links to the one below it and carries the
  // root of every commitment below it; the store's own root and count agree at the end.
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

}  // namespace
}  // namespace vantorel::daemon
