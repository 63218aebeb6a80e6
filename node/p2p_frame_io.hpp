#pragma once
// Reading and writing one frame on any Asio async stream, as coroutines. A connection reads in one
// task and writes in another (its writer task), so frames never interleave.
//
// read_frame: reads the 4-byte length; a length above MAX_FRAME_SIZE is refused (InvalidData,
// FRAME_TOO_LARGE_TEXT) before any body byte is read, so the stream is then unusable; otherwise
// reads the body and decodes it. Memory for the body follows the bytes received (64 KiB, or at
// most twice what has arrived), not the length field: a peer that announces 8 MiB and then sends
// nothing holds 64 KiB, not 8 MiB.
// write_frame: encodes and writes the whole frame whatever its size; a write that takes no bytes
// is WriteZero, any other stream error is returned at once (part of the frame may be out).
#include <utility>  // before Asio, for Boost 1.74 with GCC 12

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <optional>

#include "node/p2p_message.hpp"

namespace vantorel {

namespace frame_detail {
// Bodies up to this size are read into one buffer sized from the length field; longer ones grow
// from it as their bytes arrive.
inline constexpr std::size_t FIRST_BODY_CHUNK = 64 * 1024;
P2pError io_error(const boost::system::error_code& ec);
P2pError eof_error(const boost::system::error_code& ec);
P2pError write_zero_error();
std::uint32_t read_length(const std::array<std::uint8_t, FRAME_HEADER_SIZE>& header);
}  // namespace frame_detail

template <class AsyncReadStream>
boost::asio::awaitable<std::variant<P2pMessage, P2pError>> read_frame(AsyncReadStream& stream) {
  namespace asio = boost::asio;
  boost::system::error_code ec;
  std::array<std::uint8_t, FRAME_HEADER_SIZE> header{};
  co_await asio::async_read(stream, asio::buffer(header), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return ec == asio::error::eof ? frame_detail::eof_error(ec) : frame_detail::io_error(ec);

  const std::uint32_t length = frame_detail::read_length(header);
  if (length > MAX_FRAME_SIZE) co_return P2pError{P2pErrorKind::InvalidData, FRAME_TOO_LARGE_TEXT, {}};

  // The body buffer grows with the bytes that arrive (the first chunk, then doubling), so a
  // length field alone never makes the reader hold memory the peer has not sent.
  Bytes body;
  while (body.size() < length) {
    const std::size_t filled = body.size();
    body.resize(std::min<std::size_t>(length, std::max(frame_detail::FIRST_BODY_CHUNK, 2 * filled)));
    co_await asio::async_read(stream, asio::buffer(body.data() + filled, body.size() - filled),
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec == asio::error::eof ? frame_detail::eof_error(ec) : frame_detail::io_error(ec);
  }
  auto decoded = decode_message(body);
  if (auto* e = std::get_if<P2pError>(&decoded)) co_return std::move(*e);
  co_return std::move(std::get<P2pMessage>(decoded));
}

// Writes an already encoded frame (header included) completely.
template <class AsyncWriteStream>
boost::asio::awaitable<std::optional<P2pError>> write_encoded_frame(AsyncWriteStream& stream, ByteView frame) {
  namespace asio = boost::asio;
  std::size_t done = 0;
  while (done < frame.size()) {
    boost::system::error_code ec;
    const std::size_t n = co_await stream.async_write_some(asio::buffer(frame.data() + done, frame.size() - done),
                                                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::interrupted) continue;
    if (ec) co_return frame_detail::io_error(ec);
    if (n == 0) co_return frame_detail::write_zero_error();
    done += n;
  }
  co_return std::nullopt;
}

template <class AsyncWriteStream>
boost::asio::awaitable<std::optional<P2pError>> write_frame(AsyncWriteStream& stream, const P2pMessage& message) {
  auto frame = encode_frame(message);
  if (auto* e = std::get_if<P2pError>(&frame)) co_return std::move(*e);
  co_return co_await write_encoded_frame(stream, ByteView(std::get<Bytes>(frame)));
}

}  // namespace vantorel
