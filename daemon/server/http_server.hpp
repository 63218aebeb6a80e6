#pragma once
// The HTTP/1.1 server layer: one task per connection, persistent connections, replies always
// with Content-Length, HEAD answered without the body, and the answers given before a handler
// runs (in this order): 404 unknown path, 405 + "allow" for another method, 415 for a JSON
// route without a JSON Content-Type, 413 for a body above MAX_REQUEST_BODY, 503 for a body
// beyond the budget of bodies buffered at once. A malformed request costs only its own
// connection; a client slow to send its request is cut off by the limits; connections beyond
// the limit are closed at once. Every buffer that held request bytes is wiped before it is
// freed or reused (request_memory.hpp).
//
// Memory: besides its body a connection holds its read buffer and parsed header, under 64 KiB
// (16 KiB while idle, about 48 KiB with a full 16 KiB header); bodies up to small_body are not
// counted (at most small_body each), and the others together stay within
// max_buffered_body_bytes: with the defaults, under 4,096 x (64 + 16) KiB + 64 MiB = 384 MiB in
// all (each connection's thread may pass the budget by one read, up to 64 KiB, or one doubling of
// its body's storage, for the moment it takes to see that and refuse the body).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "daemon/asio.hpp"
#include "daemon/server/router.hpp"

namespace vantorel::daemon::server {

struct ServerLimits {
  // Largest request header (request line and fields); larger gets 431 and the connection ends.
  std::uint32_t header_limit = 16 * 1024;
  // Time from the start of the wait for a request (also between keep-alive requests) until its
  // header is complete; past it the connection is closed without a reply.
  std::chrono::steady_clock::duration header_timeout = std::chrono::seconds(30);
  // Time for reading a body once its header is in.
  std::chrono::steady_clock::duration body_timeout = std::chrono::seconds(60);
  // Time for writing one reply.
  std::chrono::steady_clock::duration write_timeout = std::chrono::seconds(60);
  // Time and size a closing connection keeps reading (and discarding) what its client still
  // sends, so that the client sees the reply rather than a reset.
  std::chrono::steady_clock::duration linger_timeout = std::chrono::seconds(2);
  std::uint64_t linger_bytes = 2 * MAX_REQUEST_BODY;
  std::uint64_t max_body = MAX_REQUEST_BODY;
  // Connections held at once, upgraded ones included. A connection accepted beyond it is closed
  // at once, without a reply, so that those already held keep being served.
  std::size_t max_connections = kMaxConnections;
  // Threads of the server's pool for long work (routes added with Router::Runs::LongWork): that
  // many such handlers run at once, on threads apart from the connections'; the others wait
  // their turn in the pool's queue, each holding no thread, only its suspended exchange (its
  // connection and request, already counted among the connections) and a queued call of about a
  // hundred bytes.
  std::size_t long_work_threads = std::max(1u, std::thread::hardware_concurrency() / 4);
  // Request-body bytes buffered at once, over all connections. A body counts for the storage it
  // holds for the bytes received so far (at most twice those, never more than its declared
  // length), from its first byte until its exchange ends; so a body that stalls holds only what
  // it sent. A body declared longer than what the budget has left is not read, and one whose
  // storage would pass the budget as it arrives is not read further: 503 "Failed to buffer the
  // request body: too many request bodies in progress", and the connection ends.
  std::uint64_t max_buffered_body_bytes = 16 * MAX_REQUEST_BODY;
  // A body declared at most this long (an ordinary request: a submission is about 10 KiB) is not
  // counted in max_buffered_body_bytes, so that bodies stalled or large never delay it; the
  // connection limit bounds what these take (4,096 x 16 KiB = 64 MiB). A chunked body, whose
  // length is not declared, is always counted.
  std::uint64_t small_body = 16 * 1024;

  // The most connections the daemon holds, whatever its descriptor limit.
  static constexpr std::size_t kMaxConnections = 4096;
  // Descriptors left to the rest of the node (chain file, peers, runtime) under a descriptor limit.
  static constexpr std::uint64_t kReservedDescriptors = 256;
  // max_connections for a process limited to `descriptors` open files: kMaxConnections, or fewer
  // so that kReservedDescriptors remain (half the descriptors when there are fewer than twice
  // that).
  static std::size_t connections_for_descriptors(std::uint64_t descriptors);
};

// Serves `router` on `acceptor` (bound and listening) until `shutdown` completes; then stops
// accepting, closes idle connections, lets each exchange in progress finish (its reply carries
// "Connection: close") and returns once no connection is left. Connections handed to an
// Upgrade are no longer counted. A failed accept is logged at ERROR ("accept error: {}", target
// vantorel_http) and retried after one second. Returns an error only if serving cannot go on.
// Connections run on `connection_executors` in turn, each of which must run one handler at a
// time (an io_context run by one thread, or a strand); when none are given, each connection
// runs on a strand of the calling coroutine's executor.
asio::awaitable<error_code> serve(tcp::acceptor acceptor, Router router,
                                  std::function<asio::awaitable<void>()> shutdown,
                                  ServerLimits limits = {},
                                  std::vector<asio::any_io_executor> connection_executors = {});

}  // namespace vantorel::daemon::server
