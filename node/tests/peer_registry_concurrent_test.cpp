// Many threads using the registry, the peer table and the queues at once; run under TSan.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "node/peer_registry.hpp"
#include "node/peer_writer.hpp"

namespace vantorel {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A transaction announcement that names its broadcaster and its sequence number.
P2pMessage numbered(std::uint8_t broadcaster, std::uint32_t seq) {
  return BroadcastTx{{broadcaster, static_cast<std::uint8_t>(seq >> 24), static_cast<std::uint8_t>(seq >> 16),
                      static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq)}};
}

// Checks that each broadcaster's messages arrive in the order it sent them.
struct OrderCheck {
  std::map<std::uint8_t, std::int64_t> last;
  std::size_t count = 0;
  bool in_order = true;
  void see(const P2pMessage& m) {
    const Bytes& b = std::get<BroadcastTx>(m).tx_bytes;
    const std::int64_t seq = std::int64_t{b[1]} << 24 | std::int64_t{b[2]} << 16 | std::int64_t{b[3]} << 8 | b[4];
    auto [it, inserted] = last.try_emplace(b[0], -1);
    if (seq <= it->second) in_order = false;
    it->second = seq;
    ++count;
  }
};

P2pMessage decode_frame(const Bytes& frame) {
  return std::get<P2pMessage>(decode_message(ByteView(frame).subspan(FRAME_HEADER_SIZE)));
}

TEST(PeerRegistryConcurrency, RegisterUnregisterBroadcastAndTableUpdatesFromManyThreads) {
  auto table = std::make_shared<PeerTable>();
  PeerManager manager(table);
  constexpr int kBroadcasters = 4;
  constexpr std::uint32_t kPerBroadcaster = 2000;
  // Broadcasting goes on past kPerBroadcaster until some connection has received a message (on a
  // loaded machine every broadcast can otherwise miss every short registration), up to this.
  constexpr std::uint32_t kMaxPerBroadcaster = 1'000'000;
  constexpr int kPeerThreads = 6;
  std::atomic<int> broadcasters_running{kBroadcasters};
  std::atomic<int> overflows{0};
  std::atomic<std::size_t> received{0};
  std::atomic<bool> order_ok{true};

  std::vector<std::thread> threads;
  for (int b = 0; b < kBroadcasters; ++b) {
    threads.emplace_back([&, b] {
      // Start once some peer is registered, so a loaded machine cannot let every broadcast
      // land on an empty registry.
      while (manager.registered_count() == 0) std::this_thread::yield();
      for (std::uint32_t s = 0; s < kPerBroadcaster || (received.load() == 0 && s < kMaxPerBroadcaster); ++s) {
        manager.broadcast_message(numbered(static_cast<std::uint8_t>(b), s));
      }
      --broadcasters_running;
    });
  }
  for (int t = 0; t < kPeerThreads; ++t) {
    threads.emplace_back([&, t] {
      // Two threads share each address, so registrations replace each other.
      const std::string address = "10.0.0." + std::to_string(t % 3) + ":9000";
      // Odd threads have tiny queues and read slowly: their queues overflow now and then.
      const std::size_t limit = t % 2 ? 200 : OUTGOING_QUEUE_BYTE_LIMIT;
      while (broadcasters_running > 0) {
        auto q = make_outgoing_queue(limit, [&] { ++overflows; });
        manager.register_peer(address, q.sender);
        table->update_peer_tip(address, static_cast<std::uint64_t>(t), Hash32{});
        OrderCheck check;
        for (int i = 0; i < 50; ++i) {
          if (t % 2) std::this_thread::yield();
          auto next = q.receiver.try_receive();
          if (!next) continue;
          if (next->end != QueueEnd::Open) break;
          check.see(decode_frame(*next->frame));
        }
        manager.unregister_peer(address, q.sender);
        received += check.count;
        if (!check.in_order) order_ok = false;
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300 || broadcasters_running > 0; ++i) {
        const std::string address = "172.16.0." + std::to_string((i * 7 + t) % 150) + ":1";
        table->update_peer_tip(address, static_cast<std::uint64_t>(i), Hash32{});
        EXPECT_FALSE(table->is_banned(address));
      }
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_TRUE(order_ok);
  EXPECT_GT(received.load(), 0u);
  EXPECT_EQ(manager.registered_count(), 0u);  // every connection removed its own entry
  EXPECT_EQ(table->size(), MAX_PEERS);
}

TEST(PeerRegistryConcurrency, WritersOnManyConnectionsDeliverEveryBroadcastInOrder) {
  constexpr int kConnections = 6;
  constexpr int kBroadcasters = 3;
  constexpr std::uint32_t kPerBroadcaster = 400;

  asio::io_context io;
  auto table = std::make_shared<PeerTable>();
  PeerManager manager(table);
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));

  struct Connection {
    explicit Connection(asio::io_context& io) : ours(io), theirs(io), strand(asio::make_strand(io)) {}
    tcp::socket ours;
    tcp::socket theirs;
    asio::strand<asio::io_context::executor_type> strand;
    std::optional<QueueSender> own;
    OrderCheck check;
    std::optional<P2pError> read_end;
  };
  std::vector<std::unique_ptr<Connection>> conns;
  for (int i = 0; i < kConnections; ++i) {
    auto c = std::make_unique<Connection>(io);
    c->theirs.connect(acceptor.local_endpoint());
    acceptor.accept(c->ours);
    auto q = make_outgoing_queue();
    c->own.emplace(q.sender);
    manager.register_peer("conn-" + std::to_string(i), std::move(q.sender));
    Connection* raw = c.get();
    asio::co_spawn(
        raw->strand, [raw, r = std::move(q.receiver)]() mutable -> asio::awaitable<void> {
          co_await run_peer_writer(raw->ours, std::move(r));
          raw->ours.shutdown(tcp::socket::shutdown_send);
        },
        asio::detached);
    asio::co_spawn(
        io,
        [raw]() -> asio::awaitable<void> {
          for (;;) {
            auto r = co_await read_frame(raw->theirs);
            if (auto* e = std::get_if<P2pError>(&r)) {
              raw->read_end = *e;
              co_return;
            }
            raw->check.see(std::get<P2pMessage>(r));
          }
        },
        asio::detached);
    conns.push_back(std::move(c));
  }

  std::vector<std::thread> runners;
  for (int t = 0; t < 4; ++t) runners.emplace_back([&io] { io.run(); });
  std::vector<std::thread> broadcasters;
  for (int b = 0; b < kBroadcasters; ++b) {
    broadcasters.emplace_back([&, b] {
      for (std::uint32_t s = 0; s < kPerBroadcaster; ++s) manager.broadcast_message(numbered(static_cast<std::uint8_t>(b), s));
    });
  }
  for (auto& th : broadcasters) th.join();
  // Every connection ends: its entry goes and its last handle is dropped, so its writer drains
  // the queue and ends.
  for (int i = 0; i < kConnections; ++i) {
    manager.unregister_peer("conn-" + std::to_string(i), *conns[i]->own);
    conns[i]->own.reset();
  }
  for (auto& th : runners) th.join();

  for (const auto& c : conns) {
    EXPECT_EQ(c->check.count, kBroadcasters * kPerBroadcaster);
    EXPECT_TRUE(c->check.in_order);
    ASSERT_TRUE(c->read_end.has_value());
    EXPECT_EQ(c->read_end->kind, P2pErrorKind::UnexpectedEof);
  }
}

}  // namespace
}  // namespace vantorel
