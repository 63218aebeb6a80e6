// The peer network on loopback with a stand-in chain: greeting and its refusals, the catch-up
// request and its follow-ups, answers and relays, the time limits of the greeting and of a frame,
// the inbound cap and the replacement of silent peers, outbound reconnection and address
// resolution. Test peers are plain blocking sockets.
#include "node/p2p_node.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <limits>

#include "node/tests/p2p_test_network.hpp"

namespace vantorel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::block_at;
using testing::eventually;
using testing::FakeChain;
using testing::Network;
using testing::quick;
using testing::RawPeer;
using Clock = std::chrono::steady_clock;

// A probe: GetBlocks for a height the chain does not hold. Its (empty) answer comes after
// everything the node queued for the connection before it, so "the next message is this answer"
// shows that nothing else was sent.
void expect_nothing_else_queued(RawPeer& peer) {
  ASSERT_TRUE(peer.send(GetBlocks{1'000'000, 1}));
  const auto next = peer.read_after_hello();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, P2pMessage{BlocksResponse{}});
}

TEST(P2pNode, GreetsFirstWithItsNodeIdAndTip) {
  Network net(quick(), 7);
  RawPeer peer(net.port);
  const auto hello = peer.read();  // before we send anything
  ASSERT_TRUE(hello.has_value());
  const P2pMessage expected = Hello{PROTOCOL_VERSION, P2P_MAGIC, "vantorel-node-test", 7, Hash32{7}};
  EXPECT_EQ(*hello, expected);
}

TEST(P2pNode, AGreetingThatFailsRecordsNothing) {
  struct Case {
    const char* what;
    P2pMessage first;
  };
  const Case cases[] = {
      {"GetBlocks first", GetBlocks{1, 500}},
      {"BroadcastTx first", BroadcastTx{{1}}},
      {"version 2", Hello{2, P2P_MAGIC, "x", 5, {}}},
      {"version 0", Hello{0, P2P_MAGIC, "x", 5, {}}},
      {"other magic", Hello{PROTOCOL_VERSION, {'V', 'A', 'N', 'X'}, "x", 5, {}}},
  };
  Network net;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawPeer peer(net.port);
    ASSERT_TRUE(peer.send(c.first));
    EXPECT_TRUE(peer.closed_by_node());
    EXPECT_FALSE(net.peers->peer_table()->find(peer.local_text()).has_value());
  }
  EXPECT_EQ(net.peers->peer_table()->size(), 0u);
  EXPECT_EQ(net.peers->registered_count(), 0u);
  EXPECT_TRUE(net.chain.with([](FakeChain& c) { return c.requests.empty() && c.offered.empty(); }));
}

TEST(P2pNode, AGarbageFirstFrameEndsTheConnection) {
  Network net;
  RawPeer peer(net.port);
  const std::uint8_t garbage[] = {0, 0, 0, 3, 'a', 'b', 'c'};
  ASSERT_TRUE(peer.send_bytes(garbage));
  EXPECT_TRUE(peer.closed_by_node());
  EXPECT_EQ(net.peers->peer_table()->size(), 0u);
}

TEST(P2pNode, RecordsAndRegistersAGreetedPeer) {
  Network net(quick(), 50);  // ahead of the peer: no catch-up request
  auto peer = net.greeted_peer(42);
  const auto info = net.peers->peer_table()->find(peer->local_text());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->tip_height, 42u);
  EXPECT_TRUE(eventually([&] { return net.peers->registered_count() == 1; }));

  // A second Hello changes nothing.
  ASSERT_TRUE(peer->hello(99));
  expect_nothing_else_queued(*peer);
  EXPECT_EQ(net.peers->peer_table()->find(peer->local_text())->tip_height, 42u);

  // The connection's end takes it out of the registry; the table keeps it.
  peer.reset();
  EXPECT_TRUE(eventually([&] { return net.peers->registered_count() == 0; }));
  EXPECT_EQ(net.peers->peer_table()->size(), 1u);
}

TEST(P2pNode, AsksForBlocksOnlyWhenThePeerIsAhead) {
  struct Case {
    std::uint64_t ours, theirs;
    std::optional<GetBlocks> request;
  };
  const Case cases[] = {
      {10, 15, GetBlocks{11, SYNC_BATCH}},
      {0, 1, GetBlocks{1, SYNC_BATCH}},
      {10, 10, std::nullopt},
      {15, 10, std::nullopt},
      {0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ours) + " vs " + std::to_string(c.theirs));
    Network net(quick(), c.ours);
    net.chain.with([](FakeChain& chain) { return chain.accept_blocks = false; });
    auto peer = net.greeted_peer(c.theirs);
    if (c.request) {
      const auto first = peer->read_after_hello();
      ASSERT_TRUE(first.has_value());
      EXPECT_EQ(*first, P2pMessage{*c.request});
    }
    expect_nothing_else_queued(*peer);
  }
}

TEST(P2pNode, CatchUpAsksAgainWhileTheReplyMovedTheTipAndThePeerIsStillAhead) {
  Network net(quick(), 0);
  auto peer = net.greeted_peer(7);
  auto m = peer->read_after_hello();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, (P2pMessage{GetBlocks{1, SYNC_BATCH}}));

  // Blocks 1-3: the tip moved to 3, the peer is at 7: the next request starts at 4.
  ASSERT_TRUE(peer->send(BlocksResponse{{block_at(1), block_at(2), block_at(3)}}));
  m = peer->read_after_hello();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, (P2pMessage{GetBlocks{4, SYNC_BATCH}}));

  // Blocks 4-7: level with the peer, no further request.
  ASSERT_TRUE(peer->send(BlocksResponse{{block_at(4), block_at(5), block_at(6), block_at(7)}}));
  expect_nothing_else_queued(*peer);
  EXPECT_EQ(net.chain.with([](FakeChain& c) { return c.offered; }), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(P2pNode, CatchUpStopsOnAnEmptyReplyOrOneThatMovedNothing) {
  {
    Network net(quick(), 0);
    auto peer = net.greeted_peer(7);
    ASSERT_EQ(peer->read_after_hello(), (P2pMessage{GetBlocks{1, SYNC_BATCH}}));
    ASSERT_TRUE(peer->send(BlocksResponse{}));
    expect_nothing_else_queued(*peer);
  }
  {
    Network net(quick(), 0);
    net.chain.with([](FakeChain& chain) { return chain.accept_blocks = false; });  // every block refused: the tip stays
    auto peer = net.greeted_peer(7);
    ASSERT_EQ(peer->read_after_hello(), (P2pMessage{GetBlocks{1, SYNC_BATCH}}));
    ASSERT_TRUE(peer->send(BlocksResponse{{block_at(1), block_at(2)}}));
    expect_nothing_else_queued(*peer);
    EXPECT_EQ(net.chain.with([](FakeChain& c) { return c.offered; }), (std::vector<std::uint64_t>{1, 2}));
  }
  {
    // A reply nobody asked for is applied but starts no catch-up.
    Network net(quick(), 0);
    auto peer = net.greeted_peer(0);
    ASSERT_TRUE(peer->send(BlocksResponse{{block_at(1), block_at(2), block_at(3)}}));
    expect_nothing_else_queued(*peer);
    EXPECT_EQ(net.chain.with([](FakeChain& c) { return c.offered; }), (std::vector<std::uint64_t>{1, 2, 3}));
  }
}

TEST(P2pNode, AnswersGetBlocksOnTheAskingConnectionOnly) {
  Network net(quick(), 9);
  auto asking = net.greeted_peer(9);
  auto other = net.greeted_peer(9);
  ASSERT_TRUE(asking->send(GetBlocks{5, 2}));
  const auto reply = asking->read_after_hello();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, (P2pMessage{BlocksResponse{{block_at(5), block_at(6)}}}));
  EXPECT_EQ(net.chain.with([](FakeChain& c) { return c.requests.back(); }), (std::make_pair(std::uint64_t{5}, 2u)));
  expect_nothing_else_queued(*other);
}

TEST(P2pNode, AcceptedBlocksReachEveryPeerTheSenderIncludedRefusedOnesNone) {
  Network net(quick(), 3);
  auto sender = net.greeted_peer(3);
  auto other = net.greeted_peer(3);
  ASSERT_TRUE(eventually([&] { return net.peers->registered_count() == 2; }));

  ASSERT_TRUE(sender->send(BroadcastBlock{block_at(4)}));  // the next height: applied, relayed
  for (RawPeer* p : {sender.get(), other.get()}) {
    const auto m = p->read_after_hello();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(*m, P2pMessage{BroadcastBlock{block_at(4)}});
  }
  ASSERT_TRUE(sender->send(BroadcastBlock{block_at(4)}));  // now the tip: goes nowhere
  expect_nothing_else_queued(*sender);
  expect_nothing_else_queued(*other);
  EXPECT_EQ(net.chain.with([](FakeChain& c) { return c.offered; }), (std::vector<std::uint64_t>{4, 4}));
}

TEST(P2pNode, ABlockAboveTheNextHeightIsFetchedInOrderFromItsSender) {
  // Heights near the top of the range included: such a block is never applied, and the tip
  // moves only through the heights between.
  for (const std::uint64_t high : {std::uint64_t{9}, std::numeric_limits<std::uint64_t>::max()}) {
    SCOPED_TRACE(high);
    Network net(quick(), 3);
    auto sender = net.greeted_peer(3);
    auto other = net.greeted_peer(3);
    ASSERT_TRUE(eventually([&] { return net.peers->registered_count() == 2; }));

    ASSERT_TRUE(sender->send(BroadcastBlock{block_at(high)}));
    ASSERT_EQ(sender->read_after_hello(), (P2pMessage{GetBlocks{4, SYNC_BATCH}}));
    // A second one while the request is out asks nothing more.
    ASSERT_TRUE(sender->send(BroadcastBlock{block_at(high)}));
    ASSERT_TRUE(sender->send(BlocksResponse{{block_at(4), block_at(5)}}));
    // The reply moved the tip and the sender has shown a higher block: the next stretch.
    ASSERT_EQ(sender->read_after_hello(), (P2pMessage{GetBlocks{6, SYNC_BATCH}}));
    ASSERT_TRUE(sender->send(BlocksResponse{}));
    expect_nothing_else_queued(*sender);
    expect_nothing_else_queued(*other);  // nothing applied out of order, nothing relayed
    EXPECT_EQ(net.chain.with([](FakeChain& c) { return c.tip; }), 5u);
  }
}

TEST(P2pNode, ABroadcastDuringCatchUpLeavesNoHole) {
  // The peer greets at 10; while its first reply is on the way it announces 11 and 12.
  Network net(quick(), 0);
  auto peer = net.greeted_peer(10);
  ASSERT_EQ(peer->read_after_hello(), (P2pMessage{GetBlocks{1, SYNC_BATCH}}));
  ASSERT_TRUE(peer->send(BroadcastBlock{block_at(11)}));
  ASSERT_TRUE(peer->send(BroadcastBlock{block_at(12)}));
  std::vector<Bytes> first;
  for (std::uint64_t h = 1; h <= 10; ++h) first.push_back(block_at(h));
  ASSERT_TRUE(peer->send(BlocksResponse{first}));
  ASSERT_EQ(peer->read_after_hello(), (P2pMessage{GetBlocks{11, SYNC_BATCH}}));
  ASSERT_TRUE(peer->send(BlocksResponse{{block_at(11), block_at(12)}}));
  expect_nothing_else_queued(*peer);
  // The announcements were offered first and not applied; the chain then took 1..12 in order.
  std::vector<std::uint64_t> expected = {11, 12};
  for (std::uint64_t h = 1; h <= 12; ++h) expected.push_back(h);
  EXPECT_EQ(net.chain.with([](FakeChain& c) { return c.offered; }), expected);
  EXPECT_EQ(net.chain.with([](FakeChain& c) { return c.tip; }), 12u);
}

TEST(P2pNode, AnAnnouncedTransactionIsRelayedOnceToEveryPeer) {
  Network net;
  auto sender = net.greeted_peer(0);
  auto other = net.greeted_peer(0);
  ASSERT_TRUE(eventually([&] { return net.peers->registered_count() == 2; }));

  const P2pMessage tx = BroadcastTx{{1, 2, 3}};
  ASSERT_TRUE(sender->send(tx));
  for (RawPeer* p : {sender.get(), other.get()}) EXPECT_EQ(p->read_after_hello(), tx);
  // The same bytes again, from either side: the hook is asked, nothing is relayed.
  ASSERT_TRUE(sender->send(tx));
  ASSERT_TRUE(other->send(tx));
  expect_nothing_else_queued(*sender);
  expect_nothing_else_queued(*other);
  EXPECT_EQ(net.chain.with([](FakeChain& c) { return c.tx_calls; }), 3u);
  // Other bytes are another transaction.
  const P2pMessage second = BroadcastTx{{1, 2, 4}};
  ASSERT_TRUE(other->send(second));
  for (RawPeer* p : {sender.get(), other.get()}) EXPECT_EQ(p->read_after_hello(), second);
}

TEST(P2pNode, ASilentConnectionIsClosedAfterTheGreetingTimeButAnIdlePeerStays) {
  P2pOptions options = quick();
  options.handshake_timeout = 300ms;
  Network net(options);
  auto idle = net.greeted_peer(0);
  RawPeer silent(net.port);
  EXPECT_TRUE(silent.closed_by_node());
  EXPECT_GT(silent.bytes_seen, 0u);  // our Hello went out first
  EXPECT_TRUE(eventually([&] { return net.node->inbound_connections() == 1; }));
  // The greeted peer, idle far longer than the greeting time, is still served.
  expect_nothing_else_queued(*idle);
}

TEST(P2pNode, AFrameThatBeganMustArriveWholeInTheFrameTime) {
  P2pOptions options = quick();
  options.frame_timeout = 1s;
  Network net(options);
  auto idle = net.greeted_peer(0);  // sends nothing at all: stays
  Bytes frame = std::get<Bytes>(encode_frame(GetBlocks{1, 1}));

  struct Case {
    const char* what;
    std::size_t sent_at_once;  // bytes sent, then silence (0: a byte every 200 ms)
  };
  const Case cases[] = {{"one byte of the length", 1}, {"length and one body byte", 5}, {"a byte every 200 ms", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto peer = net.greeted_peer(0);
    const auto start = Clock::now();
    bool closed = false;
    if (c.sent_at_once > 0) {
      ASSERT_TRUE(peer->send_bytes(ByteView(frame).first(c.sent_at_once)));
      closed = peer->closed_by_node();
    } else {
      for (std::size_t i = 0; i < frame.size() && !closed; ++i) {
        if (!peer->send_bytes(ByteView(frame).subspan(i, 1))) break;
        closed = peer->closed_by_node(200ms);
      }
    }
    EXPECT_TRUE(closed);
    EXPECT_GE(Clock::now() - start, 900ms);  // not before the frame time
  }
  // The idle peer, and a frame sent in two parts within the time, are served.
  ASSERT_TRUE(idle->send_bytes(ByteView(frame).first(10)));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(idle->send_bytes(ByteView(frame).subspan(10)));
  EXPECT_EQ(idle->read_after_hello(), P2pMessage{BlocksResponse{}});
}

TEST(P2pNode, ConnectionsOverTheInboundCapAreClosedAtOnceWhileNobodyIsSilentLongEnough) {
  P2pOptions options = quick();
  options.max_inbound = 2;
  Network net(options);
  auto first = net.greeted_peer(0);
  RawPeer second(net.port);
  ASSERT_TRUE(second.read().has_value());  // its Hello: the second slot is taken
  RawPeer third(net.port);
  EXPECT_TRUE(third.closed_by_node());
  EXPECT_EQ(third.bytes_seen, 0u);  // closed before any greeting
  expect_nothing_else_queued(*first);

  // A slot comes free when a connection ends.
  first.reset();
  ASSERT_TRUE(eventually([&] { return net.node->inbound_connections() == 1; }));
  auto fourth = net.greeted_peer(0);
  expect_nothing_else_queued(*fourth);
}

TEST(P2pNode, ASilentCrowdCannotKeepANewPeerOut) {
  // Every inbound slot held by peers that greeted and went quiet.
  P2pOptions options = quick();
  options.inbound_eviction_silence = 1s;
  Network net(options);
  std::vector<std::unique_ptr<RawPeer>> crowd;
  for (std::size_t i = 0; i < MAX_INBOUND_CONNECTIONS; ++i) crowd.push_back(net.greeted_peer(0));
  std::this_thread::sleep_for(1500ms);
  // The oldest one speaks again: it is no longer the longest silent.
  expect_nothing_else_queued(*crowd[0]);

  // Each newcomer is greeted and served, and replaces the peer silent the longest.
  for (std::size_t replaced : {1u, 2u}) {
    SCOPED_TRACE(replaced);
    auto newcomer = net.greeted_peer(0);
    expect_nothing_else_queued(*newcomer);
    EXPECT_TRUE(crowd[replaced]->closed_by_node());
    crowd[replaced] = std::move(newcomer);
  }
  expect_nothing_else_queued(*crowd[0]);
  expect_nothing_else_queued(*crowd[3]);
  EXPECT_TRUE(eventually([&] { return net.node->inbound_connections() == MAX_INBOUND_CONNECTIONS; }));

  // (Peers silent for less than the minimum are never replaced: see the inbound cap test.)
}

TEST(P2pNode, OutboundWorkerKeepsTryingAfterEveryOutcome) {
  // A listener that is not there yet, then one that accepts and hangs up at once.
  Network net;
  testing::HeldPort target;
  net.node->connect_peer(target.text());
  std::this_thread::sleep_for(300ms);  // let some attempts fail on the closed port (not asserted)
  ASSERT_TRUE(target.listen());
  const auto accepted = target.hang_up_on(3, 20s);
  ASSERT_EQ(accepted.size(), 3u);
  for (std::size_t i = 1; i < accepted.size(); ++i) EXPECT_GE(accepted[i] - accepted[i - 1], 190ms);
  EXPECT_EQ(net.peers->registered_count(), 0u);
}

TEST(P2pNode, TwoNodesGreetAndCatchUpOverOneOutboundConnection) {
  Network ahead(quick(), 1200);  // more than two SYNC_BATCH stretches
  Network behind(quick(), 0);
  behind.node->connect_peer("127.0.0.1:" + std::to_string(ahead.port));
  EXPECT_TRUE(eventually([&] { return behind.chain.with([](FakeChain& c) { return c.tip; }) == 1200; }));
  const auto requests = ahead.chain.with([](FakeChain& c) { return c.requests; });
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> expected = {{1, 500}, {501, 500}, {1001, 500}};
  EXPECT_EQ(requests, expected);
  // The outbound connection is keyed by the configured text.
  EXPECT_TRUE(behind.peers->peer_table()->find("127.0.0.1:" + std::to_string(ahead.port)).has_value());
}

TEST(ResolveAddress, LiteralsHostNamesAndRefusals) {
  asio::io_context io;
  auto run = [&io](std::string text) {
    std::variant<std::vector<asio::ip::tcp::endpoint>, boost::system::error_code> out;
    asio::co_spawn(io, resolve_address(std::move(text)), [&out](std::exception_ptr, auto r) { out = std::move(r); });
    io.restart();
    io.run();
    return out;
  };
  using Endpoints = std::vector<asio::ip::tcp::endpoint>;
  auto v4 = run("127.0.0.1:9000");
  ASSERT_TRUE(std::holds_alternative<Endpoints>(v4));
  EXPECT_EQ(std::get<Endpoints>(v4), Endpoints{asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 9000)});
  auto v6 = run("[::1]:0");
  ASSERT_TRUE(std::holds_alternative<Endpoints>(v6));
  EXPECT_EQ(std::get<Endpoints>(v6), Endpoints{asio::ip::tcp::endpoint(asio::ip::make_address("::1"), 0)});
  auto plus = run("127.0.0.1:+0009");
  ASSERT_TRUE(std::holds_alternative<Endpoints>(plus));
  EXPECT_EQ(std::get<Endpoints>(plus)[0].port(), 9);
  auto named = run("localhost:9000");
  ASSERT_TRUE(std::holds_alternative<Endpoints>(named));
  for (const auto& e : std::get<Endpoints>(named)) {
    EXPECT_TRUE(e.address().is_loopback());
    EXPECT_EQ(e.port(), 9000);
  }
  for (const char* bad : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1", "127.0.0.1:9x", "127.0.0.1:+", "127.0.0.1:++1", ""}) {
    auto r = run(bad);
    ASSERT_TRUE(std::holds_alternative<boost::system::error_code>(r)) << bad;
    EXPECT_EQ(std::get<boost::system::error_code>(r), asio::error::invalid_argument) << bad;
  }
  EXPECT_TRUE(std::holds_alternative<boost::system::error_code>(run("no-such-host.invalid:9000")));
}

TEST(P2pNode, ListenReportsAPortInUse) {
  Network first;
  asio::io_context io;
  P2pNode second(io.get_executor(), "n", std::make_shared<PeerManager>(std::make_shared<PeerTable>()), {});
  std::optional<ListenResult> r;
  asio::co_spawn(io, second.listen("127.0.0.1:" + std::to_string(first.port)),
                 [&r](std::exception_ptr, ListenResult x) { r = x; });
  io.run();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->error, asio::error::address_in_use);
}

}  // namespace
}  // namespace vantorel
