#include "node/peer_writer.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include "node/peer_registry.hpp"

namespace vantorel {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Two ends of one loopback TCP connection.
struct TcpPair {
  asio::io_context io;
  tcp::socket ours{io};
  tcp::socket theirs{io};
  TcpPair() {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    theirs.connect(acceptor.local_endpoint());
    acceptor.accept(ours);
  }
};

TEST(PeerWriter, WritesQueuedFramesInOrderAndEndsWhenEveryHandleIsGone) {
  TcpPair p;
  auto q = make_outgoing_queue();
  std::optional<WriterEnd> end;
  asio::co_spawn(
      p.io, [&, r = std::move(q.receiver)]() mutable -> asio::awaitable<void> {
        end = co_await run_peer_writer(p.ours, std::move(r));
        p.ours.shutdown(tcp::socket::shutdown_send);  // what the connection does when its writer ends
      },
      asio::detached);
  const std::vector<P2pMessage> sent = {GetBlocks{11, 500}, BroadcastTx{{1, 2}}, BlocksResponse{}};
  for (const auto& m : sent) ASSERT_EQ(q.sender.send(m), SendResult::Queued);
  { QueueSender gone = std::move(q.sender); }

  std::vector<P2pMessage> got;
  std::optional<P2pError> read_end;
  asio::co_spawn(
      p.io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto r = co_await read_frame(p.theirs);
          if (auto* e = std::get_if<P2pError>(&r)) {
            read_end = *e;
            co_return;
          }
          got.push_back(std::get<P2pMessage>(r));
        }
      },
      asio::detached);
  p.io.run();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->queue_end, QueueEnd::SendersGone);
  EXPECT_EQ(got, sent);
  ASSERT_TRUE(read_end.has_value());
  EXPECT_EQ(read_end->kind, P2pErrorKind::UnexpectedEof);
}

TEST(PeerWriter, APeerThatStopsReadingIsDroppedWhenItsQueueOverflows) {
  TcpPair p;
  // Keep the kernel's buffering small so that the writer stalls early.
  p.ours.set_option(asio::socket_base::send_buffer_size(16 * 1024));
  p.theirs.set_option(asio::socket_base::receive_buffer_size(16 * 1024));

  auto table = std::make_shared<PeerTable>();
  PeerManager manager(table);
  const std::string address = "127.0.0.1:40000";
  constexpr std::size_t kLimit = 256 * 1024;

  bool overflowed = false;
  // The connection's reaction to an overflow: close the socket on the connection's executor.
  auto q = make_outgoing_queue(kLimit, [&] {
    overflowed = true;
    asio::post(p.io, [&] { p.ours.close(); });
  });
  const QueueSender own = q.sender;
  manager.register_peer(address, std::move(q.sender));

  std::optional<WriterEnd> end;
  asio::co_spawn(
      p.io, [&, r = std::move(q.receiver)]() mutable -> asio::awaitable<void> {
        end = co_await run_peer_writer(p.ours, std::move(r));
        manager.unregister_peer(address, own);  // the connection has ended
      },
      asio::detached);

  // The node keeps announcing blocks (about 64 KB of JSON each); the peer reads nothing.
  int broadcasts = 0;
  asio::co_spawn(
      p.io,
      [&]() -> asio::awaitable<void> {
        while (!overflowed && broadcasts < 10'000) {
          manager.broadcast_message(BroadcastBlock{Bytes(16 * 1024, 0xAB)});
          ++broadcasts;
          co_await asio::post(p.io, asio::use_awaitable);  // let the writer run
        }
      },
      asio::detached);
  p.io.run();

  EXPECT_TRUE(overflowed);
  EXPECT_LT(broadcasts, 10'000);
  ASSERT_TRUE(end.has_value());  // the writer stopped: its write failed on the closed socket
  EXPECT_EQ(manager.registered_count(), 0u);
  EXPECT_FALSE(own.is_open());
  EXPECT_EQ(own.send(std::make_shared<const Bytes>(Bytes{1})), SendResult::Closed);

  // The peer sees the connection end once it reads what the kernel still buffered.
  boost::system::error_code ec;
  std::array<std::uint8_t, 65536> sink{};
  std::size_t total = 0;
  while (!ec) total += p.theirs.read_some(asio::buffer(sink), ec);
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  EXPECT_LT(total, static_cast<std::size_t>(broadcasts) * 70'000);
}

}  // namespace
}  // namespace vantorel
