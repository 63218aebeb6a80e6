// Real daemons talking over loopback: the greeting and its refusals, equal tips (no catch-up
// either way), a mined block and an announced transaction travelling across three nodes (each
// transaction crossing each link once each way, never more), a node 60 full blocks behind
// catching up over one connection, followers joining a busy miner without a missing height, a
// block at the top height that stops nothing, and an unreachable peer retried every 3 seconds.
// Links between daemons run through a recording proxy.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/tests/daemon_process.hpp"
#include "daemon/tests/frame_proxy.hpp"
#include "daemon/tests/full_chain.hpp"
#include "daemon/tests/submit_fixture.hpp"
#include "json/reader.hpp"
#include "node/p2p_node.hpp"
#include "node/tests/raw_peer.hpp"
#include "protocol/hex.hpp"
#include "protocol/tests/tx_fixture.hpp"
#include "storage/tests/store_test_util.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::Clock;
using testing::DaemonProcess;
using testing::FrameProxy;
using testing::eventually;
using testing::RawPeer;
using Env = std::map<std::string, std::optional<std::string>>;

const std::string kDaemon = VANTOREL_DAEMON_PATH;
const Env kInfo = {{"VANTOREL_LOG", "info"}, {"NO_COLOR", "1"}};

// A daemon on 127.0.0.1 with its own ports and database.
struct Node {
  explicit Node(std::vector<std::string> extra = {}, bool start_now = true) : extra_(std::move(extra)) {
    if (start_now) start();
  }
  void start() {
    std::vector<std::string> args = {"--bind", "127.0.0.1", "--rpc-port", std::to_string(rpc_port),
                                     "--p2p-port", std::to_string(p2p_port), "--db", db};
    args.insert(args.end(), extra_.begin(), extra_.end());
    process.emplace(kDaemon, args, kInfo, dir.path().string());
    EXPECT_TRUE(process->wait_for_port(rpc_port, 60s)) << process->stderr_text();
  }

  struct Tip {
    std::uint64_t height = 0;
    std::string tip_hash;
    std::string state_root;
  };
  Tip tip() const {
    static constexpr json::FieldSpec fields[] = {json::field<&Tip::height>("height"),
                                                 json::field<&Tip::tip_hash>("tip_hash"),
                                                 json::field<&Tip::state_root>("state_root")};
    static constexpr json::Record<Tip> record{"struct ChainTipResponse", fields};
    const auto r = testing::http_request(rpc_port, "GET", "/v1/chain/tip");
    if (!r || r->status != 200) return {};
    auto decoded = json::decode(r->body, record);
    return std::holds_alternative<Tip>(decoded) ? std::get<Tip>(decoded) : Tip{};
  }

  testing::TempDir dir;
  std::uint16_t rpc_port = testing::free_port();
  std::uint16_t p2p_port = testing::free_port();
  std::string db = dir.file("chain.mdb");
  std::optional<DaemonProcess> process;

 private:
  std::vector<std::string> extra_;
};

// The messages of one kind that crossed a proxy in one direction.
std::vector<P2pMessage> messages(const FrameProxy& proxy, const std::string& kind, bool to_target) {
  std::vector<P2pMessage> out;
  for (const auto& f : proxy.frames())
    if (f.kind == kind && f.to_target == to_target && f.message) out.push_back(*f.message);
  return out;
}

// Messages of one kind a raw peer receives within `window` (the window only bounds the count:
// more would be a failure, fewer cannot happen once the first is in).
std::size_t count_received(RawPeer& peer, const P2pMessage& wanted, Clock::duration window) {
  std::size_t n = 0;
  const auto end = Clock::now() + window;
  while (Clock::now() < end) {
    const auto m = peer.read(end - Clock::now());
    if (!m) break;
    if (*m == wanted) ++n;
  }
  return n;
}

// Submits a fresh spend (its seed fixes its nullifier) to the node's HTTP interface.
void submit_spend(const Node& node, std::uint64_t seed) {
  const Transaction spend = tx_fixture::make_transaction({.seed = seed, .output_value = 500, .fee = 21});
  const auto r = testing::http_request(node.rpc_port, "POST", "/v1/tx/submit",
                                       submit_fixture::object_body(submit_fixture::fields_for(spend)),
                                       {{"Content-Type", "application/json"}});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->status, 200) << r->body;
}

TEST(PeerNetwork, AGreetingThatFailsClosesTheConnection) {
  Node node;
  const P2pMessage firsts[] = {
      GetBlocks{1, 500},
      Hello{2, P2P_MAGIC, "x", 0, {}},
      Hello{PROTOCOL_VERSION, {'V', 'A', 'N', 'X'}, "x", 0, {}},
  };
  for (const P2pMessage& first : firsts) {
    RawPeer peer(node.p2p_port);
    ASSERT_TRUE(peer.send(first));
    EXPECT_TRUE(peer.closed_by_node());
  }
  // A proper greeting: the node's Hello, then it answers like a peer.
  RawPeer peer(node.p2p_port);
  const auto hello = peer.read();
  ASSERT_TRUE(hello.has_value());
  const P2pMessage expected =
      Hello{PROTOCOL_VERSION, P2P_MAGIC, "vantorel-node-" + std::to_string(node.p2p_port), 0, Hash32{}};
  EXPECT_EQ(*hello, expected);
  ASSERT_TRUE(peer.hello(0));
  ASSERT_TRUE(peer.send(GetBlocks{1, 500}));
  const auto reply = peer.read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, P2pMessage{BlocksResponse{}});
  // The network logs nothing.
  EXPECT_EQ(node.process->stdout_text().find("P2P sync"), std::string::npos);
}

TEST(PeerNetwork, BlocksAndTransactionsTravelAcrossThreeNodesAndTransactionsOnlyOnce) {
  Node a({"--mine", "--assemble-interval", "1"});
  FrameProxy ab(a.p2p_port);
  Node b({"--peer", "127.0.0.1:" + std::to_string(ab.port())});
  FrameProxy bc(b.p2p_port);
  Node c({"--peer", "127.0.0.1:" + std::to_string(bc.port())});
  // Both links greeted (a Hello each way).
  ASSERT_TRUE(eventually([&] { return ab.count("Hello") == 2 && bc.count("Hello") == 2; }));

  // An announced transaction from a raw peer at A. Registration follows the greeting by a moment,
  // so announce fresh ones until one has reached C's link; from then on every link is registered.
  RawPeer announcer(a.p2p_port);
  ASSERT_TRUE(announcer.read().has_value());
  ASSERT_TRUE(announcer.hello(0));
  std::uint8_t n = 0;
  ASSERT_TRUE(eventually([&] {
    announcer.send(BroadcastTx{{0xEE, n++}});
    std::this_thread::sleep_for(100ms);
    return bc.count("BroadcastTx", true) > 0;
  }));
  // Equal tips (all empty): nobody asked anybody for blocks.
  EXPECT_EQ(ab.count("GetBlocks"), 0u);
  EXPECT_EQ(bc.count("GetBlocks"), 0u);

  // The transaction under test: A relays it to the announcer and to B, B to A and C, C to B;
  // each node relays it once, so after a few seconds each link has carried it once each way.
  const P2pMessage tx = BroadcastTx{{1, 2, 3, 4, 5}};
  ASSERT_TRUE(announcer.send(tx));
  EXPECT_EQ(count_received(announcer, tx, 3s), 1u);
  for (const FrameProxy* link : {&ab, &bc}) {
    for (bool towards : {true, false}) {
      const auto seen = messages(*link, "BroadcastTx", towards);
      EXPECT_EQ(std::count(seen.begin(), seen.end(), tx), 1) << (link == &ab ? "A-B" : "B-C") << " " << towards;
    }
  }

  // A mined block: A commits it, B applies and relays it (to A too, which keeps it), C applies it.
  ASSERT_NO_FATAL_FAILURE(submit_spend(a, 77));
  ASSERT_TRUE(c.process->wait_for_output(" INFO vantorel_daemon: Committed Block #1 via P2P sync (1 txs)\n", 30s))
      << c.process->stdout_text();
  EXPECT_TRUE(b.process->wait_for_output(" INFO vantorel_daemon: Committed Block #1 via P2P sync (1 txs)\n"));
  const auto tip_a = a.tip();
  EXPECT_EQ(tip_a.height, 1u);
  EXPECT_EQ(c.tip().tip_hash, tip_a.tip_hash);
  EXPECT_EQ(b.tip().tip_hash, tip_a.tip_hash);
  EXPECT_EQ(a.process->stdout_text().find("via P2P sync"), std::string::npos);  // A kept its own
  EXPECT_EQ(ab.count("BroadcastBlock", false), 1u);  // A to B: the mined block, once
  EXPECT_TRUE(eventually([&] { return ab.count("BroadcastBlock", true) == 1; }));  // B's relay back
  EXPECT_EQ(bc.count("BroadcastBlock", false), 1u);
  // Relays are not catch-up: still no GetBlocks anywhere.
  EXPECT_EQ(ab.count("GetBlocks") + bc.count("GetBlocks"), 0u);
}

TEST(PeerNetwork, ANodeSixtyFullBlocksBehindCatchesUpOverOneConnection) {
  Node ahead({}, false);
  testing::write_full_chain(ahead.db, 60);
  ahead.start();
  const auto target = ahead.tip();
  ASSERT_EQ(target.height, 60u);

  FrameProxy link(ahead.p2p_port);
  Node behind({"--peer", "127.0.0.1:" + std::to_string(link.port())});
  ASSERT_TRUE(eventually([&] { return behind.tip().height == 60; }, 300s)) << behind.process->stdout_text();
  EXPECT_EQ(behind.tip().tip_hash, target.tip_hash);
  EXPECT_EQ(link.connections(), 1u);

  // Several requests on that one connection, each from the tip the previous reply reached, each
  // reply within one frame.
  const auto requests = messages(link, "GetBlocks", true);
  ASSERT_GE(requests.size(), 2u);
  std::uint64_t next = 1;
  std::size_t replies = 0;
  for (const auto& f : link.frames()) {
    if (f.kind == "BlocksResponse" && !f.to_target) {
      EXPECT_LE(f.body_length, MAX_FRAME_SIZE);
      ++replies;
    }
  }
  EXPECT_EQ(replies, requests.size());
  for (const P2pMessage& m : requests) {
    const auto& g = std::get<GetBlocks>(m);
    EXPECT_GE(g.start_height, next);
    EXPECT_EQ(g.max_count, 500u);
    next = g.start_height + 1;
  }
  for (std::uint64_t h = 1; h <= 60; ++h) {
    EXPECT_NE(behind.process->stdout_text().find("Committed Block #" + std::to_string(h) + " via P2P sync (1000 txs)\n"),
              std::string::npos)
        << h;
  }
}

// Heights in 1..top that the node does not serve.
std::vector<std::uint64_t> missing_heights(const Node& node, std::uint64_t top) {
  std::vector<std::uint64_t> missing;
  for (std::uint64_t h = 1; h <= top; ++h) {
    const auto r = testing::http_request(node.rpc_port, "GET", "/v1/chain/block/" + std::to_string(h));
    if (!r || r->status != 200) missing.push_back(h);
  }
  return missing;
}

TEST(PeerNetwork, NodesJoiningABusyMinerEndWithEveryHeightAndItsStateRoot) {
  // The miner starts 30 full blocks ahead (several catch-up replies) and keeps mining while
  // transactions arrive; B joins it, and C joins B, meanwhile. Blocks the miner announces during
  // their catch-up are above their tips and must not be applied over the gap.
  Node miner({"--mine", "--assemble-interval", "1"}, false);
  testing::write_full_chain(miner.db, 30);
  miner.start();

  std::uint64_t seed = 1000;
  // Traffic first, so that blocks are being mined when the others join.
  for (int i = 0; i < 5; ++i) {
    ASSERT_NO_FATAL_FAILURE(submit_spend(miner, seed++));
    std::this_thread::sleep_for(300ms);
  }
  Node b({"--peer", "127.0.0.1:" + std::to_string(miner.p2p_port)});
  Node c({"--peer", "127.0.0.1:" + std::to_string(b.p2p_port)});
  // More traffic while they catch up, until both have followed the miner past its start.
  const auto until = Clock::now() + 240s;
  while (Clock::now() < until && !(b.tip().height > 36 && c.tip().height > 36)) {
    ASSERT_NO_FATAL_FAILURE(submit_spend(miner, seed++));
    std::this_thread::sleep_for(300ms);
  }
  // Traffic stops; the miner's pool drains into its last block, and the followers reach it.
  std::uint64_t top = 0;
  ASSERT_TRUE(eventually(
      [&] {
        const auto first = miner.tip();
        std::this_thread::sleep_for(3s);
        const auto second = miner.tip();
        top = second.height;
        return first.height == second.height;
      },
      120s));
  ASSERT_GT(top, 36u);
  const auto target = miner.tip();
  for (const Node* follower : {&b, &c}) {
    SCOPED_TRACE(follower == &b ? "B" : "C");
    EXPECT_TRUE(eventually([&] { return follower->tip().height == top; }, 120s)) << follower->tip().height;
    const auto reached = follower->tip();
    EXPECT_EQ(reached.tip_hash, target.tip_hash);
    EXPECT_EQ(reached.state_root, target.state_root);
    EXPECT_EQ(missing_heights(*follower, top), std::vector<std::uint64_t>{});
  }
}

TEST(PeerNetwork, ABlockAtTheTopHeightFromAnyPeerStopsNothing) {
  Node miner({"--mine", "--assemble-interval", "1"});
  RawPeer hostile(miner.p2p_port);
  ASSERT_TRUE(hostile.read().has_value());
  ASSERT_TRUE(hostile.hello(0));
  const Bytes top = testing::numbered_block(std::numeric_limits<std::uint64_t>::max(), 0, 1).to_bytes();
  ASSERT_TRUE(hostile.send(BroadcastBlock{top}));
  // The node asks the sender for the heights it lacks (from 1) and applies nothing.
  const auto asked = hostile.read_after_hello();
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(*asked, (P2pMessage{GetBlocks{1, SYNC_BATCH}}));
  ASSERT_TRUE(hostile.send(BlocksResponse{}));
  EXPECT_EQ(miner.tip().height, 0u);

  // Mining goes on: a submitted transaction becomes block 1, relayed to the hostile peer too.
  ASSERT_NO_FATAL_FAILURE(submit_spend(miner, 91));
  ASSERT_TRUE(eventually([&] { return miner.tip().height == 1; })) << miner.process->stdout_text();
  EXPECT_EQ(miner.process->stdout_text().find("leaves no height"), std::string::npos);
  EXPECT_EQ(miner.process->stdout_text().find("via P2P sync"), std::string::npos);
}

TEST(PeerNetwork, AnUnreachablePeerIsRetriedEveryThreeSeconds) {
  // The port is held (bound, not listening), so nothing listens there until the test says so.
  testing::HeldPort target;
  Node node({"--peer", target.text() + ", no-port-here"});
  ASSERT_TRUE(node.process->wait_for_output("Spawned outbound P2P worker for peer no-port-here\n"));
  std::this_thread::sleep_for(4s);  // attempts fail while nothing listens (not asserted)
  ASSERT_TRUE(target.listen());
  const auto attempts = target.hang_up_on(3, 30s);  // each a failed greeting: the worker waits, retries
  ASSERT_EQ(attempts.size(), 3u);
  for (std::size_t i = 1; i < attempts.size(); ++i) {
    EXPECT_GE(attempts[i] - attempts[i - 1], 2900ms);
    EXPECT_LT(attempts[i] - attempts[i - 1], 20s);
  }
  EXPECT_EQ(node.process->stderr_text(), "");
}

}  // namespace
}  // namespace vantorel
