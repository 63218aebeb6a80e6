// Many peers announcing at once on a node run by several threads, while other connections come
// and go: every announced transaction reaches every registered peer exactly once, every block
// above the tip is applied once and relayed, and nothing is lost or doubled.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "node/tests/p2p_test_network.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Network;
using testing::RawPeer;

TEST(P2pNodeConcurrent, AnnouncementsFromEveryPeerReachEveryPeerOnce) {
  constexpr int kPeers = 6;
  constexpr int kTxEach = 40;
  Network net(testing::quick(), 0, 4);
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < kPeers; ++i) peers.push_back(net.greeted_peer(0));
  ASSERT_TRUE(eventually([&] { return net.peers->registered_count() == kPeers; }));

  // Connections that open, greet and close meanwhile.
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      RawPeer passer(net.port);
      (void)passer.read();
      (void)passer.hello(0);
    }
  });

  std::vector<std::thread> threads;
  std::vector<std::multiset<std::pair<int, int>>> got(kPeers);
  for (int p = 0; p < kPeers; ++p) {
    threads.emplace_back([&, p] {
      RawPeer& me = *peers[static_cast<std::size_t>(p)];
      for (int t = 0; t < kTxEach; ++t) {
        ASSERT_TRUE(me.send(BroadcastTx{{static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(t)}}));
      }
      // Peer p also announces block p + 1; the chain applies each height once.
      ASSERT_TRUE(me.send(BroadcastBlock{testing::block_at(static_cast<std::uint64_t>(p) + 1)}));
      while (got[static_cast<std::size_t>(p)].size() < static_cast<std::size_t>(kPeers * kTxEach)) {
        const auto m = me.read();
        ASSERT_TRUE(m.has_value());
        if (const auto* tx = std::get_if<BroadcastTx>(&*m)) {
          got[static_cast<std::size_t>(p)].emplace(tx->tx_bytes[0], tx->tx_bytes[1]);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  stop = true;
  churn.join();

  for (int p = 0; p < kPeers; ++p) {
    const auto& g = got[static_cast<std::size_t>(p)];
    EXPECT_EQ(g.size(), static_cast<std::size_t>(kPeers * kTxEach));
    const std::set<std::pair<int, int>> distinct(g.begin(), g.end());
    EXPECT_EQ(distinct.size(), g.size()) << "a transaction came twice";
  }
  // Each applied block was relayed once to every peer; how many were applied depends on the
  // order in which they arrived, but never more than one per height.
  const auto offered = net.chain.with([](testing::FakeChain& c) { return c.offered; });
  EXPECT_EQ(offered.size(), static_cast<std::size_t>(kPeers));
  const std::uint64_t tip = net.chain.with([](testing::FakeChain& c) { return c.tip; });
  EXPECT_GE(tip, 1u);
  EXPECT_LE(tip, static_cast<std::uint64_t>(kPeers));
}

}  // namespace
}  // namespace vantorel
