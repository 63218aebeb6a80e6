#include "daemon/server/http_server.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "daemon/logging.hpp"
#include "daemon/server/content_type.hpp"
#include "daemon/wakeup.hpp"

namespace vantorel::daemon::server {
namespace {

using RequestParser = http::request_parser<RequestBody>;

// What a connection waiting for a request reads at once.
constexpr std::size_t kFirstReadBytes = 16 * 1024;

constexpr std::string_view kUnsupportedMediaType = "Expected request with `Content-Type: application/json`";
constexpr std::string_view kBodyTooLarge = "Failed to buffer the request body: length limit exceeded";
constexpr std::string_view kBodiesBusy = "Failed to buffer the request body: too many request bodies in progress";

// The connections held (served or upgraded), shared with the tasks of upgraded connections,
// which may outlive the server.
struct ConnectionCount {
  std::atomic<std::size_t> held{0};
};

// One held connection; returned when destroyed.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::shared_ptr<ConnectionCount> count) : count_(std::move(count)) {}
  ConnectionSlot(ConnectionSlot&& other) noexcept = default;
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot() {
    if (count_) count_->held.fetch_sub(1, std::memory_order_acq_rel);
  }

 private:
  std::shared_ptr<ConnectionCount> count_;
};

// One accepted connection as the server's stop sees it. `stream` is set and cleared on the
// connection's executor under the server's mutex; `idle` is written only on that executor.
struct Connection {
  beast::tcp_stream* stream = nullptr;  // null once the session has ended
  std::atomic<bool> idle{false};        // waiting for the first byte of a request
};

struct ServerState : std::enable_shared_from_this<ServerState> {
  ServerState(tcp::acceptor a, Router r, ServerLimits l, asio::any_io_executor ex,
              std::vector<asio::any_io_executor> conn_executors, asio::any_io_executor long_work_pool)
      : acceptor(std::move(a)), router(std::move(r)), limits(l), executor(ex),
        accept_strand(asio::make_strand(ex)), drained(ex),
        connection_executors(std::move(conn_executors)), long_work(std::move(long_work_pool)) {}

  tcp::acceptor acceptor;  // used only on accept_strand
  const Router router;
  const ServerLimits limits;
  asio::any_io_executor executor;
  asio::strand<asio::any_io_executor> accept_strand;
  Wakeup drained;  // notified when the accept loop or a connection ends during the stop
  const std::shared_ptr<ConnectionCount> held = std::make_shared<ConnectionCount>();
  // Where new connections run, in turn (used only on accept_strand); when empty, each
  // connection gets a strand of `executor`.
  const std::vector<asio::any_io_executor> connection_executors;
  std::size_t next_connection_executor = 0;
  // Runs the handlers of Router::Runs::LongWork routes; owned by serve(), which outlives every
  // connection.
  const asio::any_io_executor long_work;

  // Read on every request by every connection: atomics, so that requests on different threads
  // share no lock.
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> body_bytes{0};  // reserved by bodies being read or handled

  std::mutex mutex;  // the connection set, Connection::stream and `accepting`
  bool accepting = true;
  std::unordered_set<std::shared_ptr<Connection>> connections;

  asio::any_io_executor executor_for_connection() {
    if (connection_executors.empty()) return asio::make_strand(executor);
    const auto& ex = connection_executors[next_connection_executor];
    next_connection_executor = (next_connection_executor + 1) % connection_executors.size();
    return ex;
  }

  // A slot for a new connection, or nothing when max_connections are held. Only the accept
  // loop takes slots, so the test and the increment need not be one step.
  std::optional<ConnectionSlot> take_slot() {
    if (held->held.load(std::memory_order_acquire) >= limits.max_connections) return std::nullopt;
    held->held.fetch_add(1, std::memory_order_acq_rel);
    return ConnectionSlot(held);
  }

  bool reserve_body(std::uint64_t bytes) {
    std::uint64_t held_now = body_bytes.load(std::memory_order_relaxed);
    do {
      if (bytes > limits.max_buffered_body_bytes - held_now) return false;
    } while (!body_bytes.compare_exchange_weak(held_now, held_now + bytes, std::memory_order_relaxed));
    return true;
  }
  void release_body(std::uint64_t bytes) { body_bytes.fetch_sub(bytes, std::memory_order_relaxed); }
  // Whether a body of `bytes` would fit in what the budget has left now.
  bool body_room_for(std::uint64_t bytes) const {
    const std::uint64_t held_now = std::min(limits.max_buffered_body_bytes, body_bytes.load(std::memory_order_relaxed));
    return bytes <= limits.max_buffered_body_bytes - held_now;
  }

  bool is_stopping() const { return stopping.load(); }

  bool finished() {
    std::lock_guard lock(mutex);
    return !accepting && connections.empty();
  }

  // Returns false when the server is stopping: the connection must not wait for a new request.
  // Both orders of this and begin_stop are covered (sequentially consistent): either the
  // connection sees `stopping`, or begin_stop sees it idle and cancels its wait.
  bool enter_idle(Connection& c) {
    c.idle.store(true);
    if (stopping.load()) {
      c.idle.store(false);
      return false;
    }
    return true;
  }
  static void leave_idle(Connection& c) { c.idle.store(false); }

  void remove(const std::shared_ptr<Connection>& c) {
    {
      std::lock_guard lock(mutex);
      connections.erase(c);
    }
    drained.notify();
  }

  void accept_loop_ended() {
    {
      std::lock_guard lock(mutex);
      accepting = false;
    }
    drained.notify();
  }

  void begin_stop() {
    std::vector<std::pair<std::shared_ptr<Connection>, asio::any_io_executor>> idle;
    stopping.store(true);
    {
      std::lock_guard lock(mutex);
      for (const auto& c : connections)
        if (c->idle.load() && c->stream) idle.emplace_back(c, c->stream->get_executor());
    }
    asio::post(accept_strand, [self = shared_from_this()] {
      error_code ignored;
      self->acceptor.close(ignored);
    });
    for (auto& [c, ex] : idle) {
      // Runs on the connection's executor, which runs one thing at a time: the session is
      // suspended, and still idle only if it waits for a new request.
      asio::post(ex, [self = shared_from_this(), c = c] {
        std::lock_guard lock(self->mutex);
        if (c->idle.load() && c->stream) c->stream->cancel();
      });
    }
  }
};

// Ends the connection's registration when the session ends, however it ends.
class ConnectionGuard {
 public:
  ConnectionGuard(std::shared_ptr<ServerState> st, std::shared_ptr<Connection> c)
      : st_(std::move(st)), c_(std::move(c)) {}
  ~ConnectionGuard() {
    {
      std::lock_guard lock(st_->mutex);
      c_->stream = nullptr;
      c_->idle.store(false);
    }
    st_->remove(c_);
  }
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

 private:
  std::shared_ptr<ServerState> st_;
  std::shared_ptr<Connection> c_;
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string_view> first_header(const Request& req, http::field f) {
  const auto it = req.find(f);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// Stops sending, then reads and discards what the client still sends for a short while, so
// that closing does not reset a connection whose client has not yet read the reply.
asio::awaitable<void> linger_close(beast::tcp_stream& stream, const ServerLimits& limits) {
  error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(limits.linger_timeout);
  std::uint64_t total = 0;
  char scratch[16 * 1024];
  while (!ec && total < limits.linger_bytes) {
    const std::size_t n =
        co_await stream.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
    total += n;
  }
  wipe_bytes(scratch, sizeof scratch);  // what it read was request bytes
  stream.close();
}

// Writes `res` (made final by the caller) as one gathered write of its head and body: Beast's
// serializer puts the same bytes on the wire, but its buffer sequences cost more than the write
// itself on small replies.
asio::awaitable<void> write_response(beast::tcp_stream& stream, const Response& res, error_code& ec) {
  const std::string head = response_head(res);
  const std::array<asio::const_buffer, 2> wire{asio::buffer(head), asio::buffer(res.body())};
  co_await asio::async_write(stream, wire, asio::redirect_error(asio::use_awaitable, ec));
}

// Answers a request whose framing cannot be trusted with an empty reply and ends the
// connection: nothing after it on the connection can be read as a request.
asio::awaitable<void> refuse(beast::tcp_stream& stream, http::status status, const ServerLimits& limits) {
  Response refusal(status, 11);
  refusal.keep_alive(false);
  refusal.prepare_payload();
  stream.expires_after(limits.write_timeout);
  error_code ec;
  auto writing = write_response(stream, refusal, ec);  // named: see session()
  co_await std::move(writing);
  if (!ec) co_await linger_close(stream, limits);
}

// A request with Transfer-Encoding has a body only when "chunked" is its final coding; with any
// other coding its length is unknown, and reading on would take the body for the next request.
bool body_framing_ok(const RequestParser& parser) {
  return parser.get().find(http::field::transfer_encoding) == parser.get().end() || parser.chunked();
}

// Feeds what is already buffered to the parser: the header only, or (eager) the body too. Stops
// when the parser needs bytes that have not arrived (ec stays clear) or fails (ec set, with the
// same codes Beast's reads give, as they parse the same way). Saves a read operation, and its
// trip through the scheduler, whenever the request came in whole.
void parse_buffered(RequestParser& parser, ReadBuffer& buffer, bool eager,
                    error_code& ec) {
  parser.eager(eager);
  while (buffer.size() > 0 && !parser.is_done()) {
    const std::size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == http::error::need_more) {
      ec = {};
      return;
    }
    if (ec || used == 0 || (!eager && parser.is_header_done())) return;
  }
}

// Bytes of the body budget held by one exchange, grown as its body grows; returned when
// destroyed or reset.
class BodyReservation {
 public:
  BodyReservation() = default;
  explicit BodyReservation(ServerState& st) : st_(&st) {}
  BodyReservation(BodyReservation&& other) noexcept
      : st_(std::exchange(other.st_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  BodyReservation& operator=(BodyReservation&& other) noexcept {
    if (this != &other) {
      reset();
      st_ = std::exchange(other.st_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  ~BodyReservation() { reset(); }
  // Holds `bytes` in all (never less than already held); false when the budget has no room.
  bool cover(std::uint64_t bytes) {
    if (st_ == nullptr || bytes <= bytes_) return true;
    if (!st_->reserve_body(bytes - bytes_)) return false;
    bytes_ = bytes;
    return true;
  }
  void reset() {
    if (st_) st_->release_body(bytes_);
    st_ = nullptr;
    bytes_ = 0;
  }

 private:
  ServerState* st_ = nullptr;  // null: not counted
  std::uint64_t bytes_ = 0;
};

// Calls `call` on `where`, then resumes the awaiting coroutine on its own executor with the
// reply. The coroutine's executor counts the call as outstanding work until then.
template <class Call>
asio::awaitable<Reply> call_on(asio::any_io_executor where, Call call) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Reply)>(
      [where](auto handler, Call work) {
        auto home = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        asio::post(where, [handler = std::move(handler), work = std::move(work), home = std::move(home)]() mutable {
          Reply reply = work();
          asio::post(home, [handler = std::move(handler), reply = std::move(reply)]() mutable {
            std::move(handler)(std::move(reply));
          });
        });
      },
      asio::use_awaitable, std::move(call));
}

struct Exchange {
  Reply reply;
  bool body_read = false;  // the request was read to its end (so the connection may be kept)
  BodyReservation body;    // the budget its body holds
};

// Runs the steps before the handler and the handler itself for one request whose header is in.
asio::awaitable<Exchange> handle(ServerState& st, beast::tcp_stream& stream, ReadBuffer& buffer,
                                 RequestParser& parser) {
  Exchange ex;
  ex.body_read = parser.is_done();
  const Request& header = parser.get();
  const auto found = st.router.lookup(header.method(), to_std(header.target()));
  if (std::holds_alternative<Router::NotFound>(found)) {
    ex.reply = empty_reply(http::status::not_found);
    co_return ex;
  }
  if (const auto* na = std::get_if<Router::MethodNotAllowed>(&found)) {
    ex.reply = empty_reply(http::status::method_not_allowed);
    ex.reply.response.set(http::field::allow, to_beast(na->allow));
    co_return ex;
  }
  const auto& match = std::get<Router::Found>(found);
  if (match.route->body == Router::Body::Json) {
    if (!is_json_content_type(first_header(header, http::field::content_type))) {
      ex.reply = text_reply(415, std::string(kUnsupportedMediaType));
      co_return ex;
    }
    if (!parser.is_done()) {
      const auto length = parser.content_length();
      if (length && *length > st.limits.max_body) {
        ex.reply = text_reply(413, std::string(kBodyTooLarge));
        co_return ex;
      }
      // A body counts for the storage it takes as it arrives, not for what it declares, so
      // that bodies which stall early hold next to nothing. One declared small enough is not
      // counted at all. Before anything of the body is read (or asked for with 100 Continue),
      // one declared longer than the budget has room for now is refused.
      if (!length || *length > st.limits.small_body) {
        if (length && !st.body_room_for(*length)) {
          ex.reply = text_reply(503, std::string(kBodiesBusy));
          co_return ex;
        }
        ex.body = BodyReservation(st);
      }
      const std::string& body = parser.get().body();
      parser.body_limit(st.limits.max_body);
      error_code ec;
      const auto expect = first_header(header, http::field::expect);
      if (expect && iequals(*expect, "100-continue") && header.version() >= 11) {
        stream.expires_after(st.limits.write_timeout);
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        co_await asio::async_write(stream, asio::buffer(kContinue.data(), kContinue.size()),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
          ex.reply = text_reply(400, "Failed to buffer the request body: " + ec.message());
          co_return ex;
        }
      }
      parse_buffered(parser, buffer, true, ec);
      bool covered = ex.body.cover(body.capacity());
      stream.expires_after(st.limits.body_timeout);
      while (!ec && covered && !parser.is_done()) {
        co_await http::async_read_some(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        covered = ex.body.cover(body.capacity());
      }
      if (!covered) {
        ex.reply = text_reply(503, std::string(kBodiesBusy));
        co_return ex;
      }
      if (ec == http::error::body_limit) {
        ex.reply = text_reply(413, std::string(kBodyTooLarge));
        co_return ex;
      }
      if (ec) {
        ex.reply = text_reply(400, "Failed to buffer the request body: " + ec.message());
        co_return ex;
      }
      ex.body_read = true;
    }
  }
  auto call = [&route = *match.route, input = RouteInput{parser.get(), match.params}]() -> Reply {
    try {
      return route.handler(input);
    } catch (const std::exception&) {
      return text_reply(500, "Internal server error");
    }
  };
  if (match.route->runs == Router::Runs::LongWork) {
    auto running = call_on(st.long_work, std::move(call));  // named: see session()
    ex.reply = co_await std::move(running);
  } else {
    ex.reply = call();
  }
  co_return ex;
}

asio::awaitable<void> session(std::shared_ptr<ServerState> st, std::shared_ptr<Connection> conn, ConnectionSlot slot,
                              tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  {
    std::lock_guard lock(st->mutex);
    conn->stream = &stream;
  }
  ConnectionGuard guard(st, conn);
  const ServerLimits& limits = st->limits;
  ReadBuffer buffer;
  for (;;) {
    error_code ec;
    stream.expires_after(limits.header_timeout);
    if (buffer.size() == 0) {
      // Idle: nothing of the next request has arrived yet; a stop closes the connection here.
      if (!st->enter_idle(*conn)) co_return;
      // Room for a whole submission (about 10 KiB), so that one read usually takes the header
      // and the body.
      const std::size_t n = co_await stream.async_read_some(buffer.prepare(kFirstReadBytes),
                                                            asio::redirect_error(asio::use_awaitable, ec));
      ServerState::leave_idle(*conn);
      if (ec) co_return;
      buffer.commit(n);
    }
    RequestParser parser;
    // However the exchange ends, also when the task is destroyed while the body arrives.
    struct BodyWipe {
      RequestParser& parser;
      ~BodyWipe() { wipe_text(parser.get().body()); }
    } const body_wipe{parser};
    parser.header_limit(limits.header_limit);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parse_buffered(parser, buffer, false, ec);
    if (!ec && !parser.is_header_done()) {
      co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) {
      if (ec == http::error::header_limit) {
        co_await refuse(stream, http::status::request_header_fields_too_large, limits);
      } else if (ec.category() == http::make_error_code(http::error::bad_method).category() && ec != http::error::end_of_stream &&
                 ec != http::error::partial_message) {
        co_await refuse(stream, http::status::bad_request, limits);
      }
      co_return;
    }
    if (!body_framing_ok(parser)) {
      co_await refuse(stream, http::status::bad_request, limits);
      co_return;
    }

    Exchange ex = co_await handle(*st, stream, buffer, parser);
    // Request bodies can carry secrets (a spend's blindings and spending secret, as hex): clear
    // the body, and what the read buffer holds of this request, once the handler is done with
    // them rather than leave them in freed or reused memory. Then free the body and return its
    // share of the body budget: the reply may take a while to write.
    std::string& body = parser.get().body();
    wipe_text(body);
    std::string().swap(body);
    wipe_spare(buffer);
    ex.body.reset();
    Response& res = ex.reply.response;
    const Request& req = parser.get();
    const bool upgrade = static_cast<bool>(ex.reply.upgrade);
    const bool keep = !upgrade && ex.body_read && req.keep_alive() && !st->is_stopping();
    res.version(req.version());
    if (!upgrade) res.keep_alive(keep);
    if (req.method() == http::verb::head) {
      const std::size_t length = res.body().size();
      res.body().clear();
      res.content_length(length);
    } else if (!upgrade) {  // a 101 carries exactly the headers its route set
      res.prepare_payload();
    }
    stream.expires_after(limits.write_timeout);
    // Named, not a temporary: GCC 12 destroys temporaries of a co_await expression twice when the
    // coroutine is destroyed while suspended there.
    auto writing = write_response(stream, res, ec);
    co_await std::move(writing);
    // An error text may quote the request (the JSON reader quotes a string of the wrong type).
    if (res.result_int() >= 400) wipe_text(res.body());
    if (ec) co_return;
    if (upgrade) {
      stream.expires_never();
      // What the client sent past the request goes to the upgraded connection, in a buffer that
      // is wiped as it is freed.
      ReadBuffer rest;
      rest.commit(asio::buffer_copy(rest.prepare(buffer.size()), buffer.data()));
      // The upgraded connection keeps its slot until its task ends.
      asio::co_spawn(stream.get_executor(), ex.reply.upgrade(std::move(stream), parser.release(), std::move(rest)),
                     [held = std::move(slot)](const std::exception_ptr&) {});
      co_return;
    }
    if (!keep) {
      co_await linger_close(stream, limits);
      co_return;
    }
  }
}

asio::awaitable<void> accept_loop(std::shared_ptr<ServerState> st) {
  for (;;) {
    tcp::socket socket(st->executor_for_connection());
    error_code ec;
    co_await st->acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (st->is_stopping()) co_return;
    if (ec) {
      VANTOREL_LOG_AT(log::Level::Error, log::kServerTarget, "accept error: {}", ec.message());
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::seconds(1));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    auto slot = st->take_slot();
    if (!slot) {
      socket.close(ec);  // over the limit: closed at once, nothing read or written
      continue;
    }
    auto conn = std::make_shared<Connection>();
    {
      std::lock_guard lock(st->mutex);
      st->connections.insert(conn);
    }
    const auto ex = socket.get_executor();
    asio::co_spawn(ex, session(st, std::move(conn), std::move(*slot), std::move(socket)), asio::detached);
  }
}

}  // namespace

std::size_t ServerLimits::connections_for_descriptors(std::uint64_t descriptors) {
  const std::uint64_t usable =
      descriptors >= 2 * kReservedDescriptors ? descriptors - kReservedDescriptors : descriptors / 2;
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(usable, kMaxConnections)));
}

asio::awaitable<error_code> serve(tcp::acceptor acceptor, Router router,
                                  std::function<asio::awaitable<void>()> shutdown, ServerLimits limits,
                                  std::vector<asio::any_io_executor> connection_executors) {
  const auto executor = co_await asio::this_coro::executor;
  asio::thread_pool long_work(std::max<std::size_t>(1, limits.long_work_threads));
  auto st = std::make_shared<ServerState>(std::move(acceptor), std::move(router), limits, executor,
                                          std::move(connection_executors), long_work.get_executor());
  asio::co_spawn(st->accept_strand, accept_loop(st), [st](std::exception_ptr) { st->accept_loop_ended(); });
  co_await shutdown();
  st->begin_stop();
  while (!st->finished()) co_await st->drained.wait();
  long_work.join();  // idle: every exchange has ended
  co_return error_code{};
}

}  // namespace vantorel::daemon::server
