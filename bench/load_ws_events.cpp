// Load tool: node events delivered to many WebSocket subscribers while submissions run.
//
//   load_ws_events [--subscribers 1000] [--events 5000] [--submitters 4] [--threads 8]
//                  [--port N | --daemon PATH]
//
// 1. Starts the daemon (default: ../daemon/vantorel_daemon next to this program, on free loopback
//    ports and a temporary database, not mining) or targets a running one with --port.
// 2. Connects the subscribers to GET /v1/ws (Beast WebSocket clients that read every message).
// 3. Sends a probe tiered submission until every subscriber has received it (a subscriber only
//    sees events sent after its upgrade), so that all of them count the same events.
// 4. Sends one signed tiered submission --events times over --submitters keep-alive connections
//    (the tiered route stores nothing, so each one is accepted and announced again).
//    Events must not come faster than this tool's subscribers read them all: a subscriber more
//    than 1,024 events behind is dropped by the node. On a 16-core machine 8 threads of readers
//    keep up with about 390 events/s for 1,000 subscribers; 4 submitters stay below that (8
//    submitters reach about 780 events/s, and the readers, not the node, fall behind).
// 5. Waits until every subscriber has received every event (or 120 s pass) and reports the
//    submission rate, messages delivered per second across all subscribers, and subscribers
//    whose stream ended or that missed events (drops of clients that keep reading: target none).
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/beast/websocket.hpp>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/local_daemon.hpp"
#include "daemon/asio.hpp"
#include "daemon/tests/daemon_process.hpp"
#include "daemon/tests/tiered_fixture.hpp"
#include "protocol/hex.hpp"

namespace {

using namespace vantorel;
using namespace vantorel::daemon;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

struct Options {
  unsigned port = 0;
  std::string daemon_path;
  unsigned subscribers = 1000;
  unsigned events = 5000;
  unsigned submitters = 4;
  unsigned threads = 8;
};

bool parse(int argc, char** argv, Options& opt) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const std::string v = argv[i + 1];
    const auto n = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
    if (k == "--port") opt.port = n;
    else if (k == "--daemon") opt.daemon_path = v;
    else if (k == "--subscribers") opt.subscribers = n;
    else if (k == "--events") opt.events = n;
    else if (k == "--submitters") opt.submitters = n;
    else if (k == "--threads") opt.threads = n;
    else return false;
  }
  return argc % 2 == 1 && opt.port < 65536 && opt.subscribers > 0 && opt.events > 0 && opt.submitters > 0 &&
         opt.threads > 0;
}

struct Submission {
  std::string body;
  std::string event;  // the tx_accepted message it produces
};

Submission tiered_submission(std::uint64_t seed, std::uint64_t fee) {
  const tiered_fixture::TieredParams p{.seed = seed, .fee = fee};
  return {tiered_fixture::object_body(tiered_fixture::request_for(p)),
          "{\"event\":\"tx_accepted\",\"data\":{\"tx_hash\":\"" + hex::encode(tiered_fixture::inputs_for(p).statement_hash()) +
              "\",\"fee\":" + std::to_string(fee) + "}}"};
}

struct Shared {
  Submission probe, load;
  unsigned target = 0;
  std::atomic<unsigned> connected{0}, failed_to_connect{0}, probed{0}, complete{0}, ended{0};
  std::atomic<std::uint64_t> delivered{0}, unexpected{0};
  std::atomic<bool> stop{false};
};

asio::awaitable<void> subscriber(tcp::endpoint ep, Shared& sh) {
  websocket::stream<beast::tcp_stream> ws(co_await asio::this_coro::executor);
  error_code ec;
  co_await beast::get_lowest_layer(ws).async_connect(ep, asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) {
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    co_await ws.async_handshake("127.0.0.1", "/v1/ws", asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) {
    sh.failed_to_connect++;
    co_return;
  }
  sh.connected++;
  bool probed = false;
  unsigned got = 0;
  beast::flat_buffer buffer;
  while (!sh.stop) {
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!sh.stop) sh.ended++;
      co_return;
    }
    const auto data = buffer.data();
    const std::string_view text(static_cast<const char*>(data.data()), data.size());
    if (text == sh.load.event) {
      sh.delivered++;
      if (++got == sh.target) sh.complete++;
    } else if (text == sh.probe.event) {
      if (!probed) sh.probed++;
      probed = true;
    } else {
      sh.unexpected++;
    }
    buffer.consume(buffer.size());
  }
}

// Posts `body` to the tiered route `count` times (shared counter); counts accepted replies.
asio::awaitable<void> submitter(tcp::endpoint ep, const std::string& body, std::atomic<unsigned>& left,
                                std::atomic<unsigned>& accepted) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  error_code ec;
  co_await stream.async_connect(ep, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  beast::flat_buffer buffer;
  for (;;) {
    unsigned n = left.load();
    do {
      if (n == 0) co_return;
    } while (!left.compare_exchange_weak(n, n - 1));
    http::request<http::string_body> req(http::verb::post, "/v1/tx/tiered/submit", 11);
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
    http::response<http::string_body> res;
    if (!ec) co_await http::async_read(stream, buffer, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    if (res.result() == http::status::ok) accepted++;
  }
}

void run_submissions(asio::io_context& io, tcp::endpoint ep, const std::string& body, unsigned count, unsigned connections,
                     std::atomic<unsigned>& accepted) {
  std::atomic<unsigned> left{count};
  std::atomic<unsigned> running{connections};
  for (unsigned i = 0; i < connections; ++i) {
    asio::co_spawn(asio::make_strand(io), submitter(ep, body, left, accepted), [&running](std::exception_ptr) { running--; });
  }
  while (running > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds bound) {
  const auto deadline = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    std::fprintf(stderr,
                 "usage: load_ws_events [--subscribers 1000] [--events 5000] [--submitters 4] [--threads 8] "
                 "[--port N | --daemon PATH]\n");
    return 2;
  }
  // Two descriptors per subscriber on this machine (ours and the daemon's, which inherits this).
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  Shared sh;
  sh.probe = tiered_submission(1, 20);
  sh.load = tiered_submission(2, 30);
  sh.target = opt.events;

  std::optional<vantorel::bench::LocalDaemon> local;
  const vantorel::testing::DaemonProcess* daemon = nullptr;
  if (opt.port == 0) {
    local.emplace();
    if (!local->start("load_ws_events", argv[0], opt.daemon_path)) return 1;
    opt.port = local->port;
    daemon = &*local->process;
  }
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(opt.port));

  asio::io_context io(static_cast<int>(opt.threads));
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < opt.threads; ++i) threads.emplace_back([&io] { io.run(); });
  auto finish = [&](int code) {
    sh.stop = true;
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    if (local) {
      local->process->interrupt();
      local->process->wait_exit(std::chrono::seconds(20));
    }
    return code;
  };

  for (unsigned i = 0; i < opt.subscribers; ++i) asio::co_spawn(asio::make_strand(io), subscriber(ep, sh), asio::detached);
  if (!wait_until([&] { return sh.connected + sh.failed_to_connect == opt.subscribers; }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "load_ws_events: only %u of %u subscribers connected\n", sh.connected.load(), opt.subscribers);
    return finish(1);
  }
  std::printf("subscribers connected: %u (failed: %u)\n", sh.connected.load(), sh.failed_to_connect.load());
  std::atomic<unsigned> probes{0};
  for (int attempt = 0; attempt < 100 && sh.probed < sh.connected; ++attempt) {
    run_submissions(io, ep, sh.probe.body, 1, 1, probes);
    wait_until([&] { return sh.probed >= sh.connected; }, std::chrono::seconds(1));
  }
  if (sh.probed < sh.connected) {
    std::fprintf(stderr, "load_ws_events: only %u subscribers received the probe\n", sh.probed.load());
    return finish(1);
  }

  std::atomic<unsigned> accepted{0};
  const double daemon_cpu_before = daemon ? vantorel::bench::cpu_seconds(daemon->pid()) : -1;
  const double own_cpu_before = vantorel::bench::cpu_seconds(::getpid());
  const auto start = Clock::now();
  run_submissions(io, ep, sh.load.body, opt.events, opt.submitters, accepted);
  const double submit_secs = std::chrono::duration<double>(Clock::now() - start).count();
  sh.target = accepted.load();  // subscribers that passed the old target already count as complete
  const bool all = wait_until([&] { return sh.complete + sh.ended >= sh.connected; }, std::chrono::seconds(120));
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  const double daemon_cpu = daemon ? vantorel::bench::cpu_seconds(daemon->pid()) - daemon_cpu_before : -1;
  const double own_cpu = vantorel::bench::cpu_seconds(::getpid()) - own_cpu_before;

  const std::uint64_t delivered = sh.delivered.load();
  const std::uint64_t expected = static_cast<std::uint64_t>(accepted.load()) * sh.connected.load();
  std::printf("events: %u accepted tiered submissions in %.2f s (%.0f events/s) over %u connections\n",
              accepted.load(), submit_secs, accepted.load() / submit_secs, opt.submitters);
  std::printf("delivered: %llu of %llu messages in %.2f s: %.0f messages/s to %u subscribers\n",
              static_cast<unsigned long long>(delivered), static_cast<unsigned long long>(expected), secs,
              static_cast<double>(delivered) / secs, sh.connected.load());
  if (daemon_cpu >= 0 && delivered > 0) {
    std::printf("daemon CPU %.2f s (%.1f cores): %.2f us per delivered message; this tool's CPU %.2f s (%.1f cores)\n",
                daemon_cpu, daemon_cpu / secs, 1e6 * daemon_cpu / static_cast<double>(delivered), own_cpu, own_cpu / secs);
  }
  std::printf("subscribers dropped (stream ended): %u; incomplete at the end: %u; unexpected messages: %llu\n",
              sh.ended.load(), sh.connected.load() - sh.complete.load() - sh.ended.load(),
              static_cast<unsigned long long>(sh.unexpected.load()));
  const bool ok = all && sh.ended == 0 && delivered == expected && accepted == opt.events;
  return finish(ok ? 0 : 1);
}
