#include "daemon/server/ws_route.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/websocket.hpp>

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "daemon/logging.hpp"
#include "daemon/server/node_event.hpp"
#include "daemon/utf8.hpp"

namespace vantorel::daemon::server {
namespace {

namespace websocket = beast::websocket;

constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::optional<std::string_view> first_header(const Request& req, http::field f) {
  const auto it = req.find(f);
  if (it == req.end()) return std::nullopt;
  return to_std(it->value());
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool contains_upgrade_token(std::string_view connection) {
  std::string lower(connection);
  for (char& c : lower) c = ascii_lower(c);
  return lower.find("upgrade") != std::string::npos;
}

// The upgraded connection for Beast's WebSocket stream. Our router has already written the
// 101 reply; Beast's stream only becomes open through its own handshake, so that handshake is
// run against a request that Beast accepts while this layer discards what it writes. After
// that, writes go to the connection. Nothing ever reads from it.
//
// Writes first try the socket without waiting (a reading client's kernel buffer almost always
// takes a whole event); only a write that would block waits, and that wait ends at the
// message's deadline (the connection is then closed and the write fails). So the common case
// arms no timer.
class UpgradedConnection {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using next_layer_type = beast::tcp_stream;

  explicit UpgradedConnection(beast::tcp_stream stream) : next_(std::move(stream)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }

  void handshake_done() {
    discard_writes_ = false;
    error_code ignored;
    next_.socket().non_blocking(true, ignored);
  }
  // The time by which the message about to be written must have been taken by the connection.
  void set_deadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return next_.async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return asio::async_initiate<Handler, void(error_code, std::size_t)>(
        [this](auto h, const Buffers& b) {
          if (discard_writes_) {
            asio::post(next_.get_executor(), beast::bind_front_handler(std::move(h), error_code{}, asio::buffer_size(b)));
            return;
          }
          error_code ec;
          const std::size_t n = next_.socket().write_some(b, ec);
          if (ec != asio::error::would_block && ec != asio::error::try_again) {
            asio::post(next_.get_executor(), beast::bind_front_handler(std::move(h), ec, n));
            return;
          }
          next_.expires_at(deadline_);
          next_.async_write_some(b, std::move(h));
        },
        handler, buffers);
  }

 private:
  beast::tcp_stream next_;
  bool discard_writes_ = true;
  std::chrono::steady_clock::time_point deadline_{};
};

// A handshake request Beast's stream accepts (its reply is discarded, see UpgradedConnection).
http::request<http::empty_body> opening_request() {
  http::request<http::empty_body> req(http::verb::get, "/v1/ws", 11);
  req.set(http::field::host, "localhost");
  req.set(http::field::connection, "upgrade");
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(http::field::sec_websocket_version, "13");
  return req;
}

// What a stream's task shares with its watcher (watch_for_gone); both run on the connection's
// executor, one handler at a time.
struct GoneWatch {
  explicit GoneWatch(asio::any_io_executor ex) : timer(std::move(ex)) {}
  bool ended = false;        // the task is ending: the watcher touches nothing of it any more
  asio::steady_timer timer;  // paces the checks of a client that has sent data
};

// Ends the subscription, and the connection, once the client has closed or reset it, without
// reading what the client sent: a one-byte receive with MSG_PEEK waits for the socket to become
// readable and tells end-of-stream or an error (the client is gone) from data (it sent something,
// which stays unread). After data, the socket stays readable, so the hang-up is then looked for
// every WS_GONE_CHECK_INTERVAL with a poll for POLLRDHUP, POLLHUP or POLLERR.
asio::awaitable<void> watch_for_gone(std::shared_ptr<GoneWatch> watch, tcp::socket& socket, EventReceiver& events) {
  error_code ec;
  char byte = 0;
  auto peeking = socket.async_receive(asio::buffer(&byte, 1), asio::socket_base::message_peek,
                                      asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(peeking);
  if (watch->ended) co_return;
  if (!ec) {  // data waits unread: the socket stays readable from now on
    for (;;) {
      watch->timer.expires_after(WS_GONE_CHECK_INTERVAL);
      auto pausing = watch->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_await std::move(pausing);
      if (watch->ended) co_return;
      pollfd p{socket.native_handle(), POLLRDHUP, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) break;
    }
  }
  events.stop();
  error_code ignored;
  socket.close(ignored);  // a write in progress ends at once
}

asio::awaitable<void> ws_event_task(NodeState state, beast::tcp_stream stream) {
  error_code ec;
  stream.expires_never();
  stream.socket().set_option(asio::socket_base::send_buffer_size(WS_SEND_BUFFER_BYTES), ec);  // best effort
  websocket::stream<UpgradedConnection> ws(std::move(stream));
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  // Temporaries are kept out of co_await expressions (GCC 12 may destroy them twice when the
  // coroutine is destroyed while suspended, as every stream task is at shutdown).
  const auto opening = opening_request();
  auto accepting = ws.async_accept(opening, asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(accepting);
  if (ec) co_return;
  ws.next_layer().handshake_done();
  ws.text(true);
  ws.auto_fragment(false);  // one frame per message

  // Subscribed only now: events sent before this point (even during the 101) are not delivered.
  EventReceiver events = state.events.subscribe();
  tcp::socket& socket = beast::get_lowest_layer(ws).socket();
  const auto executor = co_await asio::this_coro::executor;
  const auto watch = std::make_shared<GoneWatch>(executor);
  asio::co_spawn(executor, watch_for_gone(watch, socket, events), asio::detached);
  for (;;) {
    auto receiving = events.recv();
    auto next = co_await std::move(receiving);
    const auto* text = std::get_if<EventText>(&next);
    if (text == nullptr) break;  // lagged behind, the client is gone, or closed
    // The text is the one every subscriber shares; it is held only until this write ends.
    ws.next_layer().set_deadline(std::chrono::steady_clock::now() + WS_WRITE_TIMEOUT);
    auto writing = ws.async_write(asio::buffer(**text), asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(writing);
    if (ec) break;  // client gone, or too slow: dropped, nothing logged
  }
  // Leaving drops the subscription, the state copy and the connection, without a close frame.
  watch->ended = true;
  watch->timer.cancel();
  error_code ignored;
  socket.close(ignored);  // also ends the watcher's pending receive
}

}  // namespace

std::string websocket_accept_key(std::string_view client_key) {
  std::string input(client_key);
  input += kWebSocketGuid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  unsigned char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

Reply ws_upgrade_handler(const NodeState& state, const Request& request) {
  auto refuse = [](std::uint16_t status, std::string_view text) {
    VANTOREL_LOG_AT(log::Level::Trace, log::kServerTarget, "rejecting request");
    return text_reply(status, std::string(text));
  };
  // 1. Method (above HTTP/1.1 only CONNECT could be upgraded).
  if (request.version() > 11) {
    if (request.method() != http::verb::connect) return refuse(405, "Request method must be `CONNECT`");
  } else if (request.method() != http::verb::get) {
    return refuse(405, "Request method must be `GET`");
  }
  // 2-5. Headers (the first of each name).
  const auto connection = first_header(request, http::field::connection);
  if (!connection || !utf8::valid(*connection) || !contains_upgrade_token(*connection)) {
    return refuse(400, "Connection header did not include 'upgrade'");
  }
  const auto upgrade = first_header(request, http::field::upgrade);
  if (!upgrade || !iequals(*upgrade, "websocket")) return refuse(400, "`Upgrade` header did not include 'websocket'");
  const auto key = first_header(request, http::field::sec_websocket_key);
  if (!key) return refuse(400, "`Sec-WebSocket-Key` header missing");
  const auto version = first_header(request, http::field::sec_websocket_version);
  if (!version || *version != "13") return refuse(400, "`Sec-WebSocket-Version` header did not include '13'");
  // 6. Only an HTTP/1.1 connection can be switched to another protocol.
  if (request.version() != 11) {
    return refuse(426, "WebSocket request couldn't be upgraded since no upgrade state was present");
  }

  Reply reply = empty_reply(http::status::switching_protocols);
  reply.response.set(http::field::connection, "upgrade");
  reply.response.set(http::field::upgrade, "websocket");
  reply.response.set(http::field::sec_websocket_accept, to_beast(websocket_accept_key(*key)));
  reply.upgrade = [state](beast::tcp_stream stream, Request, ReadBuffer) {
    return ws_event_task(state, std::move(stream));
  };
  return reply;
}

Handler ws_upgrade_route(std::shared_ptr<const NodeState> state) {
  return [state = std::move(state)](const RouteInput& in) { return ws_upgrade_handler(*state, in.request); };
}

}  // namespace vantorel::daemon::server
