// A hostile peer's frame-filling blocks against the event stream of the real daemon: many
// subscribers that never read share one text of the block's new_block event, and blocks sent
// while nobody subscribes leave the daemon's memory where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "daemon/tests/big_block.hpp"
#include "daemon/tests/connection_flood.hpp"
#include "daemon/tests/ws_client.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::Clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers' own allocators make resident memory meaningless
#else
constexpr bool kSanitized = false;
#endif

constexpr std::uint64_t kMiB = 1024 * 1024;

// The daemon with one malloc arena: what the allocator keeps for each of its threads after that
// thread committed a block (the chain store's write, about 45 MiB for these blocks) would
// otherwise hide what the node itself keeps.
struct Node {
  Node()
      : process(VANTOREL_DAEMON_PATH,
                {"--bind", "127.0.0.1", "--rpc-port", std::to_string(rpc_port), "--p2p-port", std::to_string(p2p_port),
                 "--db", dir.file("chain.mdb").string()},
                {{"VANTOREL_LOG", "info"}, {"NO_COLOR", "1"}, {"MALLOC_ARENA_MAX", "1"}}, dir.path().string()) {
    if (!process.wait_for_port(rpc_port)) throw std::runtime_error("daemon did not start: " + process.stderr_text());
  }
  bool committed(std::uint64_t height) {
    return process.wait_for_output("Committed Block #" + std::to_string(height) + " via P2P sync", 120s);
  }
  // The daemon's anonymous resident memory: its heap, without the chain file's mapped pages.
  std::uint64_t rss() const { return testing::resident_bytes(process.pid(), "RssAnon:"); }

  testing::TempDir dir;
  std::uint16_t rpc_port = testing::free_port();
  std::uint16_t p2p_port = testing::free_port();
  testing::DaemonProcess process;
};

TEST(WsBigBlocks, SubscribersThatNeverReadShareOneTextOfAFrameFillingBlock) {
  if (kSanitized) GTEST_SKIP() << "resident memory is meaningless under the sanitizers";
  Node node;
  std::size_t records = 0;
  const Bytes frame = testing::frame_filling_block(1, 0, records);
  constexpr std::size_t kSubscribers = 100;
  std::vector<std::unique_ptr<testing::WsClient>> clients;
  std::vector<testing::WsClient*> all;
  for (std::size_t i = 0; i < kSubscribers; ++i) {
    // Small receive buffers, but for the first, which reads the event afterwards (it must take
    // it all within the 10 s a write may last).
    clients.push_back(std::make_unique<testing::WsClient>(node.rpc_port, i == 0 ? 0 : 4096));
    ASSERT_EQ(clients.back()->upgrade().rfind("HTTP/1.1 101 ", 0), 0u);
    all.push_back(clients.back().get());
  }
  ASSERT_TRUE(testing::wait_subscribed(node.rpc_port, testing::Tiered(1, 10), all));  // from now on, nobody reads

  const std::uint64_t before = node.rss();
  auto peer = testing::greeted_peer(node.p2p_port);
  ASSERT_TRUE(peer->send_bytes(frame));
  ASSERT_TRUE(node.committed(1)) << node.process.stdout_text();
  std::uint64_t peak = 0;
  for (const auto end = Clock::now() + 3s; Clock::now() < end; std::this_thread::sleep_for(20ms))
    peak = std::max(peak, node.rss());
  std::printf("%zu records; resident memory %llu MiB before the block, at most %llu MiB with %zu stalled subscribers\n",
              records, static_cast<unsigned long long>(before / kMiB), static_cast<unsigned long long>(peak / kMiB),
              kSubscribers);
  // One text of the event (about 9.6 MB) and what reading and applying the frame takes, for all
  // of them together (a copy each would be about 26 MB per subscriber).
  EXPECT_LT(peak, before + 160 * kMiB);

  // They all have the event: one that reads again gets it whole.
  testing::Frame f;
  ASSERT_EQ(clients[0]->read_frame(f, 60s), testing::WsClient::Read::frame);
  EXPECT_EQ(f.payload.rfind("{\"event\":\"new_block\",\"data\":{\"height\":1,", 0), 0u);
  EXPECT_NE(f.payload.find("\"transactions_count\":" + std::to_string(records) + ","), std::string::npos);
}

TEST(WsBigBlocks, BlocksSentWithNoSubscriberLeaveMemoryWhereItWas) {
  if (kSanitized) GTEST_SKIP() << "resident memory is meaningless under the sanitizers";
  Node node;
  constexpr std::uint64_t kBlocks = 10;
  std::vector<Bytes> frames;
  std::size_t records = 0;
  for (std::uint64_t h = 1; h <= kBlocks; ++h) frames.push_back(testing::frame_filling_block(h, h << 32, records));
  // The first blocks set up what committing one takes; the others add what the chain store keeps
  // (about 6 MB a block), but no event: nobody subscribed, so none is made or kept.
  constexpr std::uint64_t kWarmUp = 2;
  std::uint64_t before = 0;
  for (std::uint64_t h = 1; h <= kBlocks; ++h) {
    auto peer = testing::greeted_peer(node.p2p_port);  // a peer of its own for each block
    ASSERT_TRUE(peer->send_bytes(frames[h - 1])) << node.process.stdout_text();
    ASSERT_TRUE(node.committed(h)) << node.process.stdout_text();
    if (h == kWarmUp) before = node.rss();
  }
  const std::uint64_t after = node.rss();
  std::printf("resident memory %llu MiB after %llu blocks, %llu MiB after %llu, none subscribed\n",
              static_cast<unsigned long long>(before / kMiB), static_cast<unsigned long long>(kWarmUp),
              static_cast<unsigned long long>(after / kMiB), static_cast<unsigned long long>(kBlocks));
  // An event kept for each would add about 9.6 MB a block.
  EXPECT_LT(after, before + (kBlocks - kWarmUp) * 10 * kMiB);
}

}  // namespace
}  // namespace vantorel
