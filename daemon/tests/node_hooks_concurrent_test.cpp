// Peers delivering blocks of the same height at the same moment: the tip test and the commit are
// one step, so exactly one block per height is committed and the store holds exactly its notes.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "daemon/node_hooks.hpp"
#include "storage/tests/store_test_util.hpp"

namespace vantorel::daemon {
namespace {

TEST(NodeHooksConcurrent, OneBlockPerHeightWhenPeersRace) {
  vantorel::testing::TempDir dir;
  const ChainStore store = vantorel::testing::open_ok(dir.file());
  const server::EventSender events(server::EVENT_CHANNEL_CAPACITY);
  const NodeHooks hooks = make_node_hooks(store, events);

  constexpr int kPeers = 4;
  constexpr std::uint64_t kHeights = 12;
  std::atomic<int> applied{0};
  std::barrier sync(kPeers);
  std::vector<std::thread> peers;
  for (int p = 0; p < kPeers; ++p) {
    peers.emplace_back([&, p] {
      for (std::uint64_t h = 1; h <= kHeights; ++h) {
        // Each peer's block of height h has its own nullifiers: all of them would pass the
        // store's own checks.
        const Bytes bytes = vantorel::testing::numbered_block(h, 1000 * h + 100 * static_cast<std::uint64_t>(p), 3).to_bytes();
        sync.arrive_and_wait();
        if (hooks.on_block_hook(bytes).outcome == BlockOutcome::Applied) applied.fetch_add(1);
      }
    });
  }
  for (auto& t : peers) t.join();
  EXPECT_EQ(applied.load(), static_cast<int>(kHeights));
  EXPECT_EQ(hooks.tip_hook().height, kHeights);
  EXPECT_EQ(store.read_note_count().value(), 3 * kHeights);  // no loser left its notes behind
}

}  // namespace
}  // namespace vantorel::daemon
