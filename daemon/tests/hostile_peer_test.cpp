// A node under a crowd of hostile connections: one that greets, announces a full frame and
// stalls, and hundreds that never say a word. Connections over the inbound cap are closed at
// once, the silent ones lose theirs when the greeting time runs out, the stalled one holds only
// what it sent until the frame time runs out; meanwhile the node keeps its outbound peer (and catches up from it) and keeps
// answering HTTP, and its memory stays within the stated bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/tests/daemon_process.hpp"
#include "node/p2p_node.hpp"
#include "node/tests/raw_peer.hpp"
#include "storage/tests/store_test_util.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::Clock;
using testing::DaemonProcess;
using testing::RawPeer;

const std::string kDaemon = VANTOREL_DAEMON_PATH;
const std::map<std::string, std::optional<std::string>> kInfo = {{"VANTOREL_LOG", "info"}, {"NO_COLOR", "1"}};

// Resident memory of a process, in KiB.
std::size_t rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  return 0;
}

std::vector<std::string> args_for(std::uint16_t rpc, std::uint16_t p2p, const std::string& db) {
  return {"--bind", "127.0.0.1", "--rpc-port", std::to_string(rpc), "--p2p-port", std::to_string(p2p), "--db", db};
}

TEST(HostilePeers, SilentAndStalledConnectionsCostLittleAndStopNothing) {
  // The node under attack, with one outbound peer that is not up yet.
  testing::TempDir dir;
  const std::uint16_t rpc = testing::free_port(), p2p = testing::free_port();
  const std::uint16_t friend_rpc = testing::free_port(), friend_p2p = testing::free_port();
  auto args = args_for(rpc, p2p, dir.file("node.mdb"));
  args.insert(args.end(), {"--peer", "127.0.0.1:" + std::to_string(friend_p2p)});
  DaemonProcess node(kDaemon, args, kInfo, dir.path().string());
  ASSERT_TRUE(node.wait_for_port(rpc, 60s)) << node.stderr_text();
  const std::size_t before_kib = rss_kib(node.pid());

  // One peer greets, announces a frame of MAX_FRAME_SIZE bytes, sends a little of it and stalls.
  RawPeer stalled(p2p);
  ASSERT_TRUE(stalled.read().has_value());
  ASSERT_TRUE(stalled.hello(0));
  const std::string start = R"({"BroadcastTx":{"tx_bytes":[1,2,3)";
  Bytes partial = {0x00, 0x80, 0x00, 0x00};  // 8,388,608
  partial.insert(partial.end(), start.begin(), start.end());
  ASSERT_TRUE(stalled.send_bytes(partial));

  // Hundreds that never speak: the first ones up to the cap are greeted, the rest closed at once.
  constexpr std::size_t kSilent = 3 * MAX_INBOUND_CONNECTIONS;
  std::vector<std::unique_ptr<RawPeer>> silent;
  for (std::size_t i = 0; i < kSilent; ++i) silent.push_back(std::make_unique<RawPeer>(p2p));
  std::size_t greeted = 0, refused = 0;
  std::vector<RawPeer*> holding;
  for (auto& s : silent) {
    pollfd p{s->fd(), POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 20'000), 0);
    std::uint8_t first;
    if (::recv(s->fd(), &first, 1, MSG_PEEK) == 1) {
      ++greeted;
      holding.push_back(s.get());
    } else {
      ++refused;
    }
  }
  EXPECT_EQ(greeted, MAX_INBOUND_CONNECTIONS - 1);  // the stalled peer holds one slot
  EXPECT_EQ(refused, kSilent - greeted);

  // HTTP is answered meanwhile.
  const auto tip = testing::http_request(rpc, "GET", "/v1/chain/tip");
  ASSERT_TRUE(tip.has_value());
  EXPECT_EQ(tip->status, 200);

  // The outbound peer comes up with five blocks; the node reaches it and catches up.
  testing::TempDir friend_dir;
  {
    const ChainStore store = testing::open_ok(friend_dir.file("friend.mdb"));
    for (std::uint64_t h = 1; h <= 5; ++h) testing::apply_ok(store, testing::numbered_block(h, 10 * h, 2));
  }
  DaemonProcess friend_node(kDaemon, args_for(friend_rpc, friend_p2p, friend_dir.file("friend.mdb")), kInfo,
                            friend_dir.path().string());
  ASSERT_TRUE(node.wait_for_output("Committed Block #5 via P2P sync (2 txs)\n", 60s)) << node.stdout_text();

  // Memory: the crowd costs far less than one connection's worst case.
  const std::size_t during_kib = rss_kib(node.pid());
  EXPECT_LT(during_kib, before_kib + 32 * 1024);
  std::printf("node memory: %zu KiB before the crowd, %zu KiB with it\n", before_kib, during_kib);

  // The greeting time runs out for the silent ones.
  for (RawPeer* s : holding) EXPECT_TRUE(s->closed_by_node(HANDSHAKE_TIMEOUT + 30s));
  // Their slots are free again: a newcomer is greeted and answered.
  RawPeer newcomer(p2p);
  ASSERT_TRUE(newcomer.read().has_value());
  ASSERT_TRUE(newcomer.hello(5));
  ASSERT_TRUE(newcomer.send(GetBlocks{5, 1}));
  const auto reply = newcomer.read_after_hello();
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(std::holds_alternative<BlocksResponse>(*reply));
  EXPECT_EQ(std::get<BlocksResponse>(*reply).blocks_payload.size(), 1u);

  // The stalled frame's time runs out: its connection, and what it sent, are gone.
  EXPECT_TRUE(stalled.closed_by_node(FRAME_TIMEOUT + 30s));

  node.interrupt();
  const auto status = node.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code == 0);
  EXPECT_EQ(node.stderr_text(), "");
}

}  // namespace
}  // namespace vantorel
