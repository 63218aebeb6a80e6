/*
 * Sends frames between two connected local sockets on one io_context and checks what read_frame
 * returns for whole, oversized, empty, malformed and cut-off input, and what write_frame does when
 * the other end is slow, closed or takes bytes in pieces. The sending side is usually queued as a
 * detached coroutine and makes no progress until run turns the context for the reader, so both
 * sides take turns on one thread. The last test replaces the socket with a scripted stream,
 * because short, interrupted and zero-length writes cannot be produced on demand with a real one.
 */
#include "node/p2p_frame_io.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <string>

namespace vantorel {
namespace {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;

// The context is declared before the sockets because they are built from it and must be destroyed
// before it.
struct Pair {
  asio::io_context io;
  Socket a{io};
  Socket b{io};
  Pair() { asio::local::connect_pair(a, b); }
};

// Runs the pair's context until one coroutine has finished, and returns its result.
template <class T>
T run(Pair& p, asio::awaitable<T> task) {
  std::optional<T> result;
  // The lambda holds task and result by reference, which works because this function stays in its
  // loop until the result is set or the context has no work left.
  asio::co_spawn(p.io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(task)); }, asio::detached);
  // A context that has run out of work stays stopped, and run_one would then return 0 at once.
  // Tests call run several times on one pair, so it is restarted each time.
  p.io.restart();
  // Stepping one handler at a time lets this return as soon as the result exists, with other
  // coroutines left suspended for the next call.
  while (!result && p.io.run_one() > 0) {
  }
  EXPECT_TRUE(result.has_value());
  return std::move(*result);
}

Bytes header(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

Bytes concat(Bytes a, std::string_view b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Writes raw bytes from a second coroutine (so that large writes and reads interleave), then
// closes the writing side when asked.
void feed(Pair& p, Bytes bytes, bool close_after) {
  // The bytes move into the closure, which co_spawn keeps until the coroutine ends, so the buffer
  // outlives this call. The pair is held by reference and must outlive the coroutine.
  asio::co_spawn(
      p.io,
      [&p, bytes = std::move(bytes), close_after]() -> asio::awaitable<void> {
        co_await asio::async_write(p.a, asio::buffer(bytes), asio::use_awaitable);
        // The reader sees the end of the stream after the bytes already sent. Without this, a read
        // that wants more bytes would wait forever.
        if (close_after) p.a.shutdown(Socket::shutdown_send);
      },
      asio::detached);
}

// Returns a reference into its argument, so a caller passing a temporary must copy the error or
// use it within the same expression. If the result is a message, the failure is recorded and an
// empty error stands in, so the test can go on.
const P2pError& error_of(const std::variant<P2pMessage, P2pError>& r) {
  EXPECT_TRUE(std::holds_alternative<P2pError>(r));
  static const P2pError none{};
  const auto* e = std::get_if<P2pError>(&r);
  return e ? *e : none;
}

TEST(FrameIo, WrittenFramesReadBackInOrder) {
  Pair p;
  const std::vector<P2pMessage> messages = {
      Hello{PROTOCOL_VERSION, P2P_MAGIC, "vantorel-node-9000", 12, Hash32{1, 2, 3}},
      GetBlocks{11, 500},
      BlocksResponse{{Bytes{1, 2}, Bytes{}, Bytes(300, 0xAB)}},
      BroadcastBlock{Bytes(150'000, 0xAB)},
      BroadcastTx{{}},
  };
  auto writer = [&]() -> asio::awaitable<void> {
    for (const auto& m : messages) EXPECT_FALSE((co_await write_frame(p.a, m)).has_value());
  };
  asio::co_spawn(p.io, writer, asio::detached);
  // One writer coroutine serves the whole loop: each run stops after one frame and the next run
  // resumes the writer where it was. The 150,000-byte block becomes about 600,000 characters,
  // since 0xAB is written as "171,".
  for (const auto& m : messages) {
    auto got = run(p, read_frame(p.b));
    ASSERT_TRUE(std::holds_alternative<P2pMessage>(got)) << to_string(error_of(got));
    EXPECT_EQ(std::get<P2pMessage>(got), m);
  }
}

TEST(FrameIo, TheLargestAllowedBodyIsRead) {
  Pair p;
  // A valid body padded with trailing white space to exactly MAX_FRAME_SIZE bytes.
  std::string body = R"({"BroadcastTx":{"tx_bytes":[1,255,0]}})";
  body.resize(MAX_FRAME_SIZE, ' ');
  // The stream stays open, so the read has to end by the length field and not by the end of the
  // stream.
  feed(p, concat(header(MAX_FRAME_SIZE), body), false);
  auto got = run(p, read_frame(p.b));
  ASSERT_TRUE(std::holds_alternative<P2pMessage>(got)) << to_string(error_of(got));
  EXPECT_EQ(std::get<P2pMessage>(got), P2pMessage(BroadcastTx{{1, 255, 0}}));
}

TEST(FrameIo, AnOversizedLengthIsRefusedWithoutReadingTheBody) {
  Pair p;
  feed(p, concat(header(MAX_FRAME_SIZE + 1), "NEXT"), false);
  const P2pError e = error_of(run(p, read_frame(p.b)));
  EXPECT_EQ(e.kind, P2pErrorKind::InvalidData);
  EXPECT_EQ(e.text, "P2P frame exceeded max allowable size");
  // The bytes behind the length field are still in the stream.
  std::array<char, 4> next{};
  // This read would wait for more bytes if read_frame had consumed any of the four.
  asio::read(p.b, asio::buffer(next));
  EXPECT_EQ(std::string(next.data(), 4), "NEXT");
}

TEST(FrameIo, EmptyAndMalformedBodiesAreInvalidData) {
  struct Case {
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},  // a frame of length 0
      {R"({"GetBlocks":[1,500]},)", "trailing characters at line 1 column 22"},
      {"{\"GetBlocks\":[1,500]}{}", "trailing characters at line 1 column 22"},
      {R"({"GetBlocks":{"start_height":1}})", "GetBlocks: missing field `max_count` at line 1 column 31"},
  };
  for (const Case& c : cases) {
    Pair p;
    feed(p, concat(header(static_cast<std::uint32_t>(c.body.size())), c.body), false);
    const P2pError e = error_of(run(p, read_frame(p.b)));
    EXPECT_EQ(e.kind, P2pErrorKind::InvalidData) << c.body;
    EXPECT_EQ(e.text, c.text) << c.body;
  }
}

TEST(FrameIo, AStreamEndingInsideAFrameIsUnexpectedEnd) {
  const Bytes cases[] = {
      {},                                  // before any byte
      {0, 0},                              // inside the length
      concat(header(48), R"({"GetBl)"),  // inside the body
  };
  // The cases stop after 0 of 4 length bytes, after 2 of 4, and after 7 of the 48 announced body
  // bytes.
  for (const Bytes& bytes : cases) {
    Pair p;
    feed(p, bytes, true);
    EXPECT_EQ(error_of(run(p, read_frame(p.b))).kind, P2pErrorKind::UnexpectedEof) << bytes.size();
  }
}

TEST(FrameIo, AFrameAboveTheReadLimitIsStillWrittenWhole) {
  Pair p;
  const P2pMessage big = BroadcastBlock{Bytes(MAX_FRAME_SIZE / 4 + 10, 0xAB)};  // four characters a byte
  const Bytes expected = std::get<Bytes>(encode_frame(big));
  // Guards the premise: 2,097,162 bytes at four characters each come to about 8,388,648, just
  // above the limit of 8,388,608.
  ASSERT_GT(expected.size(), FRAME_HEADER_SIZE + MAX_FRAME_SIZE);
  Bytes received(expected.size());
  bool read_done = false;
  asio::co_spawn(
      p.io,
      [&]() -> asio::awaitable<void> {
        co_await asio::async_read(p.b, asio::buffer(received), asio::use_awaitable);
        read_done = true;
      },
      asio::detached);
  EXPECT_FALSE(run(p, write_frame(p.a, big)).has_value());
  // run returns once the writer is done, while the last bytes may still sit in the socket buffer,
  // so the context is turned until the reader has them.
  while (!read_done && p.io.run_one() > 0) {
  }
  EXPECT_EQ(received, expected);
}

TEST(FrameIo, AWriteToAClosedPeerIsAnIoError) {
  Pair p;
  p.b.close();
  std::optional<P2pError> e;
  // The first write may still be taken by the socket buffer; keep writing until it fails.
  for (int i = 0; i < 100 && !e; ++i) e = run(p, write_frame(p.a, BroadcastTx{Bytes(65536, 1)}));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind, P2pErrorKind::Io);
  EXPECT_TRUE(e->code);
}

// A write-only stream whose every async_write_some follows a script: take up to `take` bytes,
// or fail with `error`.
struct ScriptedStream {
  struct Step {
    std::size_t take;
    boost::system::error_code error;
  };
  asio::io_context& io;
  std::vector<Step> script;
  std::size_t calls = 0;
  Bytes written;

  using executor_type = asio::io_context::executor_type;
  executor_type get_executor() { return io.get_executor(); }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          // Calls beyond the script take whatever they are offered, so a write that survives the
          // script can finish.
          const Step step = calls < script.size() ? script[calls] : Step{SIZE_MAX, {}};
          ++calls;
          std::size_t n = 0;
          if (!step.error) {
            // The buffers may be a sequence of several pieces. Flattening them first lets a short
            // take end anywhere, even across a piece boundary.
            Bytes all(asio::buffer_size(b));
            asio::buffer_copy(asio::buffer(all), b);
            n = std::min(step.take, all.size());
            written.insert(written.end(), all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
          }
          // The handler is posted, not called here, because an asynchronous operation must not
          // complete inside the function that starts it.
          asio::post(io, [handler = std::move(handler), e = step.error, n]() mutable { handler(e, n); });
        },
        token, buffers);
  }
};

TEST(FrameIo, WriteLoopsOverShortAndInterruptedWritesAndStopsOnZeroOrError) {
  const P2pMessage msg = GetBlocks{1, 500};
  const Bytes frame = std::get<Bytes>(encode_frame(msg));
  struct Case {
    std::vector<ScriptedStream::Step> script;
    std::optional<P2pErrorKind> error;
    std::size_t written;
  };
  // The frame has 52 bytes. In the first case 10 are taken, an interruption takes none, 7 more
  // follow, and the remaining 35 go to calls past the script. In the second, a successful write of
  // zero bytes must end the loop, which could otherwise spin forever.
  const Case cases[] = {
      {{{10, {}}, {0, asio::error::interrupted}, {7, {}}}, std::nullopt, frame.size()},
      {{{10, {}}, {0, {}}}, P2pErrorKind::WriteZero, 10},
      {{{5, {}}, {0, asio::error::connection_reset}}, P2pErrorKind::Io, 5},
  };
  for (const Case& c : cases) {
    asio::io_context io;
    ScriptedStream s{io, c.script, 0, {}};
    // The outer optional tells that write_frame returned at all, the inner one holds its error if
    // it had one.
    std::optional<std::optional<P2pError>> result;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { result.emplace(co_await write_frame(s, msg)); },
                   asio::detached);
    io.run();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->has_value(), c.error.has_value());
    if (c.error && *result) {
      EXPECT_EQ((*result)->kind, *c.error);
    }
    EXPECT_EQ(s.written.size(), c.written);
    // What was taken must be a prefix of the frame, so a resumed write neither repeats nor skips
    // bytes.
    EXPECT_TRUE(std::equal(s.written.begin(), s.written.end(), frame.begin()));
  }
}

}  // namespace
}  // namespace vantorel
