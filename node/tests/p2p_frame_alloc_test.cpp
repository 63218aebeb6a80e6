// What read_frame allocates: memory for a body follows the bytes that arrive, not the length
// field. This executable replaces the global operator new to record the largest single request.
#include "node/p2p_frame_io.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {
std::atomic<std::size_t> g_largest_allocation{0};
}  // namespace

// GCC pairs the replaced operators' malloc and free with the call sites it inlines them into
// and reports a mismatch that is not one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  std::size_t seen = g_largest_allocation.load(std::memory_order_relaxed);
  while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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
  g_largest_allocation = 0;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result.emplace(co_await read_frame(b)); }, asio::detached);
  io.run();
  const std::size_t largest = g_largest_allocation;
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
