#pragma once
// Test fixture for the peer network: a P2pNode listening on a free loopback port, on an
// io_context run by its own threads, over a stand-in chain whose blocks are 8-byte heights.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <future>
#include <mutex>
#include <thread>

#include "node/p2p_node.hpp"
#include "node/tests/raw_peer.hpp"

namespace vantorel::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Blocks of the stand-in chain: 8 bytes, the height little-endian.
inline Bytes block_at(std::uint64_t height) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(height >> (8 * i));
  return b;
}
inline std::uint64_t height_of(const Bytes& b) {
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < 8 && i < b.size(); ++i) h |= std::uint64_t{b[i]} << (8 * i);
  return h;
}

// A chain that holds blocks 1..tip and applies only the block at tip + 1.
struct FakeChain {
  mutable std::mutex mutex;
  std::uint64_t tip = 0;
  bool accept_blocks = true;
  std::vector<std::uint64_t> offered;  // heights given to on_block_hook, in order
  std::vector<std::pair<std::uint64_t, std::uint32_t>> requests;  // get_blocks_hook calls
  std::size_t tx_calls = 0;

  NodeHooks hooks() {
    NodeHooks h;
    h.tip_hook = [this] {
      std::lock_guard lock(mutex);
      return NodeTip{tip, Hash32{static_cast<std::uint8_t>(tip)}};
    };
    h.on_block_hook = [this](Bytes bytes) {
      std::lock_guard lock(mutex);
      const std::uint64_t height = height_of(bytes);
      offered.push_back(height);
      if (!accept_blocks || height <= tip) return BlockResult{};
      if (height > tip + 1) return BlockResult{BlockOutcome::Ahead, height};
      tip = height;
      return BlockResult{BlockOutcome::Applied, height};
    };
    h.get_blocks_hook = [this](std::uint64_t start, std::uint32_t count) {
      std::lock_guard lock(mutex);
      requests.emplace_back(start, count);
      std::vector<Bytes> out;
      for (std::uint64_t height = start; height <= tip && out.size() < count && height != 0; ++height)
        out.push_back(block_at(height));
      return out;
    };
    h.on_tx_hook = [this](Bytes) {
      std::lock_guard lock(mutex);
      ++tx_calls;
      return true;
    };
    return h;
  }
  template <class F>
  auto with(F f) {
    std::lock_guard lock(mutex);
    return f(*this);
  }
};

inline P2pOptions quick() {
  P2pOptions o;
  o.reconnect_delay = 200ms;
  o.handshake_timeout = 5s;
  return o;
}

// A P2pNode listening on a free loopback port, on an io_context run by `threads_to_run` threads.
class Network {
 public:
  explicit Network(P2pOptions options = quick(), std::uint64_t tip = 0, int threads_to_run = 2) {
    chain.tip = tip;
    node.emplace(io.get_executor(), "vantorel-node-test", peers, chain.hooks(), options);
    std::promise<ListenResult> listened;
    boost::asio::co_spawn(io, node->listen("127.0.0.1:0"),
                   [&listened](std::exception_ptr, ListenResult r) { listened.set_value(r); });
    for (int i = 0; i < threads_to_run; ++i) threads.emplace_back([this] { io.run(); });
    const ListenResult r = listened.get_future().get();
    EXPECT_FALSE(r.error) << r.error.message();
    port = r.local.port();
  }
  ~Network() {
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }

  // A raw peer that has finished the greeting with the given tip (our Hello checked).
  std::unique_ptr<RawPeer> greeted_peer(std::uint64_t tip_height) {
    auto peer = std::make_unique<RawPeer>(port);
    const auto hello = peer->read();
    EXPECT_TRUE(hello && std::holds_alternative<Hello>(*hello));
    EXPECT_TRUE(peer->hello(tip_height));
    const std::string key = peer->local_text();
    EXPECT_TRUE(eventually([&] { return peers->peer_table()->find(key).has_value(); }));
    return peer;
  }

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
  FakeChain chain;
  std::shared_ptr<PeerManager> peers = std::make_shared<PeerManager>(std::make_shared<PeerTable>());
  std::optional<P2pNode> node;
  std::uint16_t port = 0;
  std::vector<std::thread> threads;
};

}  // namespace vantorel::testing
