// What read_frame allocates: memory for a body follows the bytes that arrive, not the length
// field (the largest single request, recorded by node/tests/allocation_meter.hpp).
#include "node/p2p_frame_io.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <string>

#include "node/tests/allocation_meter.hpp"

namespace vantorel {
namespace {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;

Bytes header(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// Sends `bytes` on one end of a socket pair, closes it, and reads one frame from the other end;
// returns the result and the largest single allocation made meanwhile.
std::pair<std::variant<P2pMessage, P2pError>, std::size_t> read_after_sending(Bytes bytes) {
  asio::io_context io;
  Socket a(io);
  Socket b(io);
  asio::local::connect_pair(a, b);
  asio::co_spawn(
      io,
      [&a, bytes = std::move(bytes)]() -> asio::awaitable<void> {
        co_await asio::async_write(a, asio::buffer(bytes), asio::use_awaitable);
        a.shutdown(Socket::shutdown_send);
      },
      asio::detached);
  std::optional<std::variant<P2pMessage, P2pError>> result;
  testing::allocation_meter::largest = 0;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result.emplace(co_await read_frame(b)); }, asio::detached);
  io.run();
  const std::size_t largest = testing::allocation_meter::largest;
  EXPECT_TRUE(result.has_value());
  return {std::move(*result), largest};
}

TEST(FrameAllocation, ALengthFieldAloneReservesNoLargeBuffer) {
  // A peer announces the largest body and sends only a few bytes of it before the stream ends.
  for (const std::size_t sent : {std::size_t{0}, std::size_t{10}, std::size_t{70'000}}) {
    Bytes bytes = header(MAX_FRAME_SIZE);
    bytes.resize(bytes.size() + sent, ' ');
    auto [result, largest] = read_after_sending(std::move(bytes));
    ASSERT_TRUE(std::holds_alternative<P2pError>(result));
    EXPECT_EQ(std::get<P2pError>(result).kind, P2pErrorKind::UnexpectedEof);
    EXPECT_LE(largest, std::max<std::size_t>(256 * 1024, 4 * sent)) << sent << " body bytes sent";
  }
}

TEST(FrameAllocation, AFullFrameStillReadsWhole) {
  // A valid body padded with white space to exactly the largest length.
  std::string body = R"({"BroadcastTx":{"tx_bytes":[7]}})";
  body.resize(MAX_FRAME_SIZE, '\n');
  Bytes bytes = header(MAX_FRAME_SIZE);
  bytes.insert(bytes.end(), body.begin(), body.end());
  auto [result, largest] = read_after_sending(std::move(bytes));
  ASSERT_TRUE(std::holds_alternative<P2pMessage>(result)) << to_string(std::get<P2pError>(result));
  EXPECT_EQ(std::get<P2pMessage>(result), P2pMessage(BroadcastTx{{7}}));
  EXPECT_LE(largest, std::size_t{MAX_FRAME_SIZE});  // never more than the frame holds
}

}  // namespace
}  // namespace vantorel
