// The HTTP server layer over real loopback sockets, served by several threads: persistent
// connections, HEAD, the answers given before a handler runs, limits and timeouts, malformed
// input, the hand-over of an upgraded connection and the graceful stop. Every case runs in both
// arrangements of connections: strands of one shared io_context, and io_contexts of one thread
// each (the daemon's).
#include "daemon/server/http_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <set>
#include <thread>

#include "daemon/io_context_pool.hpp"
#include "daemon/tests/daemon_process.hpp"
#include "daemon/wakeup.hpp"

namespace vantorel::daemon::server {
namespace {

using namespace std::chrono_literals;
using testing::HttpConnection;

// Keeps an upgraded connection open until `release` is set.
asio::awaitable<void> hold_until(beast::tcp_stream stream, const std::atomic<bool>* release) {
  error_code ec;
  asio::steady_timer tick(stream.get_executor());
  while (!release->load()) {
    tick.expires_after(10ms);
    co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

enum class Arrangement { SharedContextStrands, ContextPerThread };

std::string to_string(Arrangement a) {
  return a == Arrangement::SharedContextStrands ? "SharedContextStrands" : "ContextPerThread";
}
void PrintTo(Arrangement a, std::ostream* os) { *os << to_string(a); }
std::string arrangement_name(const ::testing::TestParamInfo<Arrangement>& info) { return to_string(info.param); }

class ServerFixture : public ::testing::TestWithParam<Arrangement> {
 protected:
  // Read timeouts: long enough never to fire in a test that does not wait for them, however
  // loaded the machine is.
  virtual std::chrono::seconds read_timeout() const { return 60s; }

  // Limits a fixture variant changes before the server starts.
  virtual void configure(ServerLimits&) {}

  void SetUp() override {
    limits_.header_timeout = read_timeout();
    limits_.body_timeout = read_timeout();
    limits_.write_timeout = 5s;
    limits_.linger_timeout = 500ms;
    limits_.long_work_threads = 2;
    configure(limits_);

    Router r;
    r.get("/hello", [](const RouteInput&) { return json_reply("{\"a\":1}"); });
    r.get("/thread", [](const RouteInput&) {
      return text_reply(200, std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    });
    r.post_json("/echo", [this](const RouteInput& in) {
      ++echo_calls_;
      return text_reply(200, "got " + std::to_string(in.request.body().size()));
    });
    r.get("/slow", [this](const RouteInput&) {
      slow_started_ = true;
      std::this_thread::sleep_for(400ms);
      return text_reply(200, "slow done");
    });
    r.get(
        "/long",
        [this](const RouteInput&) {
          const int now = ++long_running_;
          for (int seen = long_most_.load(); now > seen && !long_most_.compare_exchange_weak(seen, now);) {
          }
          {
            std::unique_lock lock(long_mutex_);
            long_released_.wait(lock, [this] { return release_long_; });
          }
          --long_running_;
          return text_reply(200, "long done");
        },
        Router::Runs::LongWork);
    r.get("/upgrade", [](const RouteInput&) {
      Reply reply = empty_reply(http::status::switching_protocols);
      reply.upgrade = [](beast::tcp_stream stream, Request, ReadBuffer) -> asio::awaitable<void> {
        error_code ec;
        const std::string text = "raw bytes after the upgrade";
        co_await asio::async_write(stream, asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
        asio::steady_timer hold(stream.get_executor(), 1h);  // outlives the server's stop
        co_await hold.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      };
      return reply;
    });
    r.get("/upgrade-held", [this](const RouteInput&) {
      Reply reply = empty_reply(http::status::switching_protocols);
      // Not a coroutine lambda with a capture: the lambda may be gone while the task runs.
      reply.upgrade = [release = &release_upgrade_](beast::tcp_stream stream, Request, ReadBuffer) {
        return hold_until(std::move(stream), release);
      };
      return reply;
    });

    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port_ = acceptor.local_endpoint().port();
    stop_.emplace(io_.get_executor());
    std::vector<asio::any_io_executor> connection_executors;
    if (GetParam() == Arrangement::ContextPerThread) {
      pool_ = std::make_unique<IoContextPool>(3);
      connection_executors = pool_->executors();
      pool_->start();
    }
    asio::co_spawn(
        io_,
        [this, acceptor = std::move(acceptor), router = std::move(r),
         connection_executors = std::move(connection_executors)]() mutable -> asio::awaitable<void> {
          // Named, not temporaries: GCC 12 destroys temporaries of a co_await expression twice
          // when the coroutine is destroyed while suspended there.
          std::function<asio::awaitable<void>()> until_stopped = [stop = *stop_]() -> asio::awaitable<void> {
            co_await stop.wait();
          };
          auto serving = serve(std::move(acceptor), std::move(router), std::move(until_stopped), limits_,
                               std::move(connection_executors));
          co_await std::move(serving);
          served_.set_value();
        },
        asio::detached);
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  void TearDown() override {
    release_long();  // a long handler still waiting would hold the server's stop
    stop();
    io_.stop();
    for (auto& t : threads_) t.join();
    pool_.reset();  // before io_: connections still held there keep the server's listener
  }

  void stop() {
    if (!stopped_) {
      stopped_ = true;
      stop_->notify();
    }
  }

  void release_long() {
    {
      std::lock_guard lock(long_mutex_);
      release_long_ = true;
    }
    long_released_.notify_all();
  }

  bool served_within(std::chrono::milliseconds d) { return served_future_.wait_for(d) == std::future_status::ready; }

  ServerLimits limits_;
  asio::io_context io_;
  std::vector<std::thread> threads_;
  std::unique_ptr<IoContextPool> pool_;
  std::optional<Wakeup> stop_;
  bool stopped_ = false;
  std::promise<void> served_;
  std::future<void> served_future_ = served_.get_future();
  std::uint16_t port_ = 0;
  std::atomic<int> echo_calls_{0};
  std::atomic<bool> slow_started_{false};
  std::atomic<bool> release_upgrade_{false};
  // The /long handlers: how many run now and at most, and their release.
  std::atomic<int> long_running_{0};
  std::atomic<int> long_most_{0};
  std::mutex long_mutex_;
  std::condition_variable long_released_;
  bool release_long_ = false;
};

// Read timeouts short enough for a test to wait for them.
class ShortTimeoutServer : public ServerFixture {
 protected:
  std::chrono::seconds read_timeout() const override { return 1s; }
};

const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

TEST_P(ServerFixture, KeepAliveServesSeveralRequestsOnOneConnection) {
  HttpConnection c(port_);
  for (int i = 0; i < 3; ++i) {
    auto r = c.request("GET", "/hello");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "{\"a\":1}");
    EXPECT_EQ(r->header("content-type"), "application/json");
    EXPECT_EQ(r->header("content-length"), "7");
    EXPECT_FALSE(r->header("connection"));
  }
}

TEST_P(ServerFixture, ConnectionsAreSpreadOverTheContextsInTurn) {
  if (GetParam() != Arrangement::ContextPerThread) GTEST_SKIP() << "strands of one shared context";
  // Three contexts, one thread each: three connections are served by three threads, and each
  // connection stays on its thread.
  std::vector<std::unique_ptr<HttpConnection>> conns;
  std::set<std::string> threads;
  for (int i = 0; i < 3; ++i) {
    conns.push_back(std::make_unique<HttpConnection>(port_));
    const auto r = conns.back()->request("GET", "/thread");
    ASSERT_TRUE(r);
    threads.insert(r->body);
  }
  EXPECT_EQ(threads.size(), 3u);
  for (auto& c : conns) {
    const auto first = c->request("GET", "/thread");
    const auto again = c->request("GET", "/thread");
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->body, again->body);
    EXPECT_EQ(threads.count(first->body), 1u);
  }
}

TEST_P(ServerFixture, PipelinedRequestsAreAnsweredInOrder) {
  HttpConnection c(port_);
  ASSERT_TRUE(c.send_raw("GET /hello HTTP/1.1\r\nHost: x\r\n\r\nGET /nope HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(c.read_response()->status, 200);
  EXPECT_EQ(c.read_response()->status, 404);
}

TEST_P(ServerFixture, ConnectionCloseIsHonoured) {
  HttpConnection c(port_);
  auto r = c.request("GET", "/hello", "", {{"Connection", "close"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("connection"), "close");
  EXPECT_TRUE(c.closed_by_peer());
}

TEST_P(ServerFixture, HeadSendsHeadersWithoutBody) {
  HttpConnection c(port_);
  auto r = c.request("HEAD", "/hello");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("content-length"), "7");
  // Had a body been sent, it would now be read as the next response.
  auto next = c.request("GET", "/hello");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "{\"a\":1}");
}

TEST_P(ServerFixture, AnswersBeforeTheHandler) {
  struct Case {
    std::string method, target, body;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string reply_body;
    std::optional<std::string> allow;
  };
  const Case cases[] = {
      {"GET", "/missing", "", {}, 404, "", std::nullopt},
      {"GET", "/hello/", "", {}, 404, "", std::nullopt},
      {"POST", "/hello", "{}", kJson, 405, "", "GET,HEAD"},
      {"GET", "/echo", "", {}, 405, "", "POST"},
      {"POST", "/echo", "{}", {}, 415, "Expected request with `Content-Type: application/json`", std::nullopt},
      {"POST", "/echo", "{}", {{"Content-Type", "text/plain"}}, 415,
       "Expected request with `Content-Type: application/json`", std::nullopt},
      {"POST", "/echo", "{}", {{"Content-Type", "application/json; charset=utf-8"}}, 200, "got 2", std::nullopt},
      {"POST", "/echo", "{}", {{"Content-Type", "application/ld+json"}}, 200, "got 2", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = testing::http_request(port_, c.method, c.target, c.body, c.headers);
    ASSERT_TRUE(r) << c.method << " " << c.target;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r->body, c.reply_body) << c.method << " " << c.target;
    EXPECT_EQ(r->header("content-length"), std::to_string(c.reply_body.size()));
    EXPECT_EQ(r->header("allow"), c.allow) << c.method << " " << c.target;
    if (c.status != 200) {
      EXPECT_EQ(r->header("content-type"), c.reply_body.empty() ? std::nullopt
                                                                : std::optional<std::string>("text/plain; charset=utf-8"));
    }
  }
  EXPECT_EQ(echo_calls_, 2);
}

TEST_P(ServerFixture, BodyLimitIsExact) {
  const std::string at_limit(MAX_REQUEST_BODY, 'x');
  auto ok = testing::http_request(port_, "POST", "/echo", at_limit, kJson);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "got 4194304");

  auto too_big = testing::http_request(port_, "POST", "/echo", at_limit + "x", kJson);
  ASSERT_TRUE(too_big);
  EXPECT_EQ(too_big->status, 413);
  EXPECT_EQ(too_big->body, "Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(echo_calls_, 1);
}

TEST_P(ServerFixture, ChunkedBodyOverTheLimitIsRefused) {
  HttpConnection c(port_);
  std::string req = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string chunk(1 << 20, 'y');
  for (int i = 0; i < 5; ++i) req += "100000\r\n" + chunk + "\r\n";
  req += "0\r\n\r\n";
  c.send_raw(req);
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(echo_calls_, 0);
}

TEST_P(ServerFixture, BrokenBodyIsRefusedWithTheTransportsText) {
  HttpConnection c(port_);
  c.send_raw("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
             "zz\r\n{}\r\n0\r\n\r\n");
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "Failed to buffer the request body: bad chunk");
  EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r->header("connection"), "close");
  EXPECT_TRUE(c.closed_by_peer());
  EXPECT_EQ(echo_calls_, 0);
}

TEST_P(ServerFixture, ExpectContinueGetsAnInterimReply) {
  HttpConnection c(port_);
  c.send_raw("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
             "Expect: 100-continue\r\n\r\n");
  // The body goes out only after the interim reply arrived.
  EXPECT_EQ(c.read_interim_status(), 100);
  c.send_raw("{}");
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "got 2");
}

TEST_P(ServerFixture, MalformedRequestCostsOnlyItsConnection) {
  HttpConnection idle(port_);
  ASSERT_TRUE(idle.request("GET", "/hello"));
  const char* garbage[] = {"BLAH BLAH\r\n\r\n", "GET / HTTP/9.9\r\n\r\n", "GET /hello HTTP/1.1\r\nBad Header\r\n\r\n",
                           "POST /echo HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
                           // A body of unknown length: its bytes must not be taken for a request.
                           "POST /echo HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: gzip\r\n\r\n"
                           "GET /hello HTTP/1.1\r\n\r\n",
                           "POST /echo HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked, gzip\r\n\r\n{}"};
  for (const char* g : garbage) {
    HttpConnection bad(port_);
    bad.send_raw(g);
    auto r = bad.read_response();
    ASSERT_TRUE(r) << g;
    EXPECT_EQ(r->status, 400) << g;
    EXPECT_TRUE(bad.closed_by_peer()) << g;
  }
  EXPECT_EQ(echo_calls_, 0);
  auto r = idle.request("GET", "/hello");  // the other connection is untouched
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_P(ServerFixture, OversizedHeaderIsRefused) {
  HttpConnection c(port_);
  c.send_raw("GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n");
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 431);
  EXPECT_TRUE(c.closed_by_peer());
}

TEST_P(ShortTimeoutServer, SlowClientsAreCutOffAndOthersStillServed) {
  HttpConnection never_starts(port_);
  HttpConnection slow_header(port_);
  slow_header.send_raw("GET /hello HTTP/1.1\r\nHost:");
  HttpConnection slow_body(port_);
  slow_body.send_raw("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"a\":");
  EXPECT_EQ(testing::http_request(port_, "GET", "/hello")->status, 200);
  EXPECT_TRUE(never_starts.closed_by_peer());
  EXPECT_TRUE(slow_header.closed_by_peer());
  EXPECT_TRUE(slow_body.closed_by_peer());
  EXPECT_EQ(echo_calls_, 0);
  EXPECT_EQ(testing::http_request(port_, "GET", "/hello")->status, 200);
}

// Long handlers run on the server's pool, two at a time here; the others wait their turn. The
// connections' threads stay free meanwhile: with every long handler stuck, other requests on
// each of them are still answered.
TEST_P(ServerFixture, LongWorkRunsApartAndAFewAtATime) {
  std::vector<std::unique_ptr<HttpConnection>> waiting;
  for (int i = 0; i < 5; ++i) {
    waiting.push_back(std::make_unique<HttpConnection>(port_));
    ASSERT_TRUE(waiting.back()->send_request("GET", "/long"));
  }
  for (const auto deadline = testing::Clock::now() + 10s; long_running_ < 2 && testing::Clock::now() < deadline;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(long_running_, 2);
  for (int i = 0; i < 6; ++i) {  // connections land on every connection thread in turn
    const auto r = testing::http_request(port_, "GET", "/hello");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  release_long();
  for (auto& c : waiting) {
    const auto r = c->read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "long done");
  }
  EXPECT_EQ(long_most_, 2);
}

TEST_P(ServerFixture, UpgradedConnectionIsHandedOver) {
  HttpConnection c(port_);
  auto r = c.request("GET", "/upgrade");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 101);
  std::string raw = c.take_buffered();
  char buf[64];
  while (raw.size() < 27) {
    const ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    raw.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(raw, "raw bytes after the upgrade");
  // The upgraded connection does not hold up the stop.
  stop();
  EXPECT_TRUE(served_within(20s));
}

TEST_P(ServerFixture, GracefulStopFinishesExchangesInProgress) {
  HttpConnection idle(port_);
  ASSERT_TRUE(idle.request("GET", "/hello"));
  HttpConnection busy(port_);
  ASSERT_TRUE(busy.send_request("GET", "/slow"));
  while (!slow_started_) std::this_thread::sleep_for(1ms);  // the exchange is under way
  stop();
  EXPECT_TRUE(idle.closed_by_peer());
  auto r = busy.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "slow done");
  EXPECT_EQ(r->header("connection"), "close");
  EXPECT_TRUE(busy.closed_by_peer());
  EXPECT_TRUE(served_within(20s));
  EXPECT_LT(testing::connect_loopback(port_), 0);  // no longer accepting
}

TEST_P(ServerFixture, StopWaitsForARequestBodyStillArriving) {
  HttpConnection c(port_);
  c.send_raw("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 4\r\n\r\n{}");
  ASSERT_TRUE(c.wait_until_read_by_server());  // the request is under way
  stop();
  EXPECT_FALSE(served_within(200ms));
  c.send_raw("  ");
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "got 4");
  EXPECT_TRUE(served_within(20s));
}

// A server that holds 3 connections and buffers 100 body bytes at once, with timeouts long
// enough that nothing here ends by one.
class LimitedServer : public ServerFixture {
 protected:
  static constexpr const char* kPostEcho =
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: ";

  void configure(ServerLimits& l) override {
    l.max_connections = 3;
    l.max_buffered_body_bytes = 100;
    l.small_body = 40;
    l.header_timeout = 30s;
    l.body_timeout = 30s;
  }

  // Sends `request` on new connections until the answer has `status`, for up to 10 s: a refused
  // connection frees its place a moment after it closes, and the server may not have read all
  // that a stalled body sent yet.
  std::optional<testing::HttpResponse> send_until(const std::string& request, int status) {
    std::optional<testing::HttpResponse> r;
    for (const auto deadline = testing::Clock::now() + 10s; testing::Clock::now() < deadline;) {
      HttpConnection c(port_);
      r = c.send_raw(request) ? c.read_response() : std::nullopt;
      if (r && r->status == status) return r;
      std::this_thread::sleep_for(20ms);
    }
    return r;
  }
  // The same with a POST /echo of `bytes` blanks.
  std::optional<testing::HttpResponse> post_until(std::size_t bytes, int status) {
    return send_until(kPostEcho + std::to_string(bytes) + "\r\n\r\n" + std::string(bytes, ' '), status);
  }

  // Reads the interim reply to "Expect: 100-continue" from `c`, byte by byte (nothing after it).
  static bool read_interim(HttpConnection& c) {
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    std::string got;
    while (got.size() < interim.size()) {
      pollfd p{c.fd(), POLLIN, 0};
      char ch = 0;
      if (::poll(&p, 1, 10'000) != 1 || ::recv(c.fd(), &ch, 1, 0) != 1) return false;
      got.push_back(ch);
    }
    return got == interim;
  }

  // Whether a new connection is served within the time (the server may still be noticing
  // that an earlier one closed).
  bool new_connection_served(std::chrono::seconds within = 10s) {
    const auto deadline = testing::Clock::now() + within;
    while (testing::Clock::now() < deadline) {
      HttpConnection c(port_);
      const auto r = c.request("GET", "/hello");
      if (r && r->status == 200) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

TEST_P(LimitedServer, ConnectionsBeyondTheLimitAreClosedAtOnceAndTheHeldOnesServed) {
  std::vector<std::unique_ptr<HttpConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<HttpConnection>(port_));
    ASSERT_EQ(held.back()->request("GET", "/hello")->status, 200);  // accepted and counted
  }
  HttpConnection over(port_);
  EXPECT_TRUE(over.closed_by_peer(5s));  // long before any timeout
  for (auto& c : held) EXPECT_EQ(c->request("GET", "/hello")->status, 200);
  held.pop_back();
  EXPECT_TRUE(new_connection_served());
}

TEST_P(LimitedServer, UpgradedConnectionsKeepTheirPlace) {
  HttpConnection upgraded(port_);
  ASSERT_EQ(upgraded.request("GET", "/upgrade-held")->status, 101);
  HttpConnection a(port_), b(port_);
  ASSERT_EQ(a.request("GET", "/hello")->status, 200);
  ASSERT_EQ(b.request("GET", "/hello")->status, 200);
  HttpConnection over(port_);
  EXPECT_TRUE(over.closed_by_peer(5s));
  release_upgrade_ = true;
  EXPECT_TRUE(new_connection_served());  // once the upgraded task has ended
}

// Bodies count for what has arrived of them: two stalled bodies that declared the whole budget
// between them, but sent one byte each, leave room for another.
TEST_P(LimitedServer, StalledBodiesHoldOnlyWhatTheySent) {
  std::vector<std::unique_ptr<HttpConnection>> stalled;
  for (int i = 0; i < 2; ++i) {
    stalled.push_back(std::make_unique<HttpConnection>(port_));
    ASSERT_TRUE(stalled.back()->send_raw(std::string(kPostEcho) + "50\r\nExpect: 100-continue\r\n\r\n"));
    ASSERT_TRUE(read_interim(*stalled.back()));  // its header is in and its body expected
    ASSERT_TRUE(stalled.back()->send_raw("{"));
  }
  const auto r = post_until(60, 200);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "got 60");
}

// A stalled body holds the budget for what it sent; bodies that do not fit in the rest are
// refused (declared, chunked or growing past it), while small ones are not counted at all.
TEST_P(LimitedServer, BodiesBeyondTheBudgetAreRefusedSmallOnesAreNot) {
  HttpConnection slow(port_);
  ASSERT_TRUE(slow.send_raw(std::string(kPostEcho) + "80\r\nExpect: 100-continue\r\n\r\n"));
  ASSERT_TRUE(read_interim(slow));
  ASSERT_TRUE(slow.send_raw("{\"a\":" + std::string(70, ' ')));  // 75 of 80 bytes: 20 to 25 left
  // Once the server has read those bytes, a body just over the small size no longer fits.
  const auto over = post_until(41, 503);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->body, "Failed to buffer the request body: too many request bodies in progress");
  EXPECT_EQ(over->header("content-type"), "text/plain; charset=utf-8");
  const auto small = post_until(40, 200);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body, "got 40");
  // Length unknown: always counted, here as it grows past the rest.
  const auto chunked = send_until(
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
      "1e\r\n" + std::string(30, ' ') + "\r\n",
      503);
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 503);
  const int echoed = echo_calls_;

  ASSERT_TRUE(slow.send_raw(std::string(5, ' ')));  // the slow body ends; its share returns
  auto done = slow.read_response();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body, "got 80");
  EXPECT_EQ(echo_calls_, echoed + 1);
  const auto whole = post_until(100, 200);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body, "got 100");
}

INSTANTIATE_TEST_SUITE_P(Arrangements, ServerFixture,
                         ::testing::Values(Arrangement::SharedContextStrands, Arrangement::ContextPerThread),
                         arrangement_name);
INSTANTIATE_TEST_SUITE_P(Arrangements, ShortTimeoutServer,
                         ::testing::Values(Arrangement::SharedContextStrands, Arrangement::ContextPerThread),
                         arrangement_name);
INSTANTIATE_TEST_SUITE_P(Arrangements, LimitedServer,
                         ::testing::Values(Arrangement::SharedContextStrands, Arrangement::ContextPerThread),
                         arrangement_name);

TEST(ServerLimitsForDescriptors, KeepRoomForTheRestOfTheNode) {
  const struct {
    std::uint64_t descriptors;
    std::size_t connections;
  } cases[] = {{1'048'576, 4096}, {4352, 4096}, {4096, 3840}, {1024, 768}, {512, 256}, {300, 150}, {1, 1}, {0, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(ServerLimits::connections_for_descriptors(c.descriptors), c.connections) << c.descriptors;
  }
}

}  // namespace
}  // namespace vantorel::daemon::server
