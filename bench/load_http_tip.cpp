// Load tool: many keep-alive connections driving GET /v1/chain/tip against a running daemon on
// this machine for a bounded time; prints requests per second, latency percentiles and errors.
//
//   load_http_tip --port 8545 [--host 127.0.0.1] [--connections 64] [--seconds 10] [--threads N]
//
// Only loopback addresses are accepted, and the run is capped at 300 seconds.
#include <utility>

#include <boost/asio/redirect_error.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/asio.hpp"

namespace {

using namespace vantorel::daemon;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string host = "127.0.0.1";
  unsigned port = 0;
  unsigned connections = 64;
  unsigned seconds = 10;
  // hardware_concurrency() may return 0 when the count is unknown, so the default is held to at
  // least one thread.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
};

// Shared by every drive() coroutine. The counters are atomic because they change during the run,
// while the plain vector is only appended to under the mutex.
struct Totals {
  std::atomic<std::uint64_t> ok{0};
  std::atomic<std::uint64_t> errors{0};
  std::atomic<std::uint64_t> reconnects{0};
  std::mutex mutex;
  std::vector<std::uint32_t> latencies_us;  // a sample of every 16th request
};

// Runs one connection's request loop until `end`, opening a new connection whenever the old one is
// lost. `opt` and `totals` are held by reference across suspensions, so both must outlive the
// coroutine; main keeps them alive until the io threads are joined.
asio::awaitable<void> drive(const Options& opt, tcp::endpoint ep, Clock::time_point end, Totals& totals) {
  const auto ex = co_await asio::this_coro::executor;
  std::vector<std::uint32_t> local_lat;
  std::uint64_t n = 0;
  http::request<http::empty_body> req(http::verb::get, "/v1/chain/tip", 11);
  req.set(http::field::host, opt.host);
  while (Clock::now() < end) {
    beast::tcp_stream stream(ex);
    error_code ec;
    co_await stream.async_connect(ep, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      totals.errors++;
      // Without this wait, a port that refuses connections would be retried in a tight loop.
      asio::steady_timer pause(ex, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // Lives as long as the connection, not the request: a read may take in bytes past the end of
    // one response, and the next read needs them.
    beast::flat_buffer buffer;
    while (Clock::now() < end) {
      const auto t0 = Clock::now();
      // One 10-second limit covers both the write and the read below; when it runs out, the
      // pending operation ends with an error in `ec`.
      stream.expires_after(std::chrono::seconds(10));
      co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      http::response<http::string_body> res;
      co_await http::async_read(stream, buffer, res, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      if (res.result() != http::status::ok || res.body().empty()) {
        totals.errors++;
      } else {
        totals.ok++;
        // `n` counts successful answers across reconnects, so the 1st, 17th, 33rd and so on are
        // sampled.
        if ((n++ & 15) == 0) {
          local_lat.push_back(static_cast<std::uint32_t>(
              std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count()));
        }
      }
      // Leaves with `ec` clear, so a close announced by the server counts as a reconnect but not
      // as an error.
      if (!res.keep_alive()) break;
    }
    if (ec && Clock::now() < end) {
      totals.errors++;
      totals.reconnects++;
    } else if (Clock::now() < end) {
      totals.reconnects++;
    }
  }
  // Samples are merged once per coroutine, which keeps the lock out of the timed requests.
  std::lock_guard lock(totals.mutex);
  totals.latencies_us.insert(totals.latencies_us.end(), local_lat.begin(), local_lat.end());
}

bool parse(int argc, char** argv, Options& opt) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const std::string v = argv[i + 1];
    const unsigned long n = std::strtoul(v.c_str(), nullptr, 10);
    if (k == "--host") opt.host = v;
    else if (k == "--port") opt.port = static_cast<unsigned>(n);
    else if (k == "--connections") opt.connections = static_cast<unsigned>(n);
    else if (k == "--seconds") opt.seconds = static_cast<unsigned>(n);
    else if (k == "--threads") opt.threads = static_cast<unsigned>(n);
    else return false;
  }
  // An even argc means a flag without a value: `--port 8545 --seconds` gives argc 4, and the loop
  // stops before the last flag.
  return (argc % 2) == 1 && opt.port > 0 && opt.port < 65536 && opt.connections > 0 && opt.threads > 0 &&
         opt.seconds > 0 && opt.seconds <= 300;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    std::fprintf(stderr,
                 "usage: load_http_tip --port N [--host 127.0.0.1] [--connections 64] [--seconds 10 (max 300)] "
                 "[--threads N]\n");
    return 2;
  }
  error_code ec;
  // make_address takes numeric addresses only, so a name such as localhost is refused too.
  const auto addr = asio::ip::make_address(opt.host, ec);
  if (ec || !addr.is_loopback()) {
    std::fprintf(stderr, "load_http_tip: --host must be a loopback address\n");
    return 2;
  }
  const tcp::endpoint ep(addr, static_cast<std::uint16_t>(opt.port));

  asio::io_context io(static_cast<int>(opt.threads));
  Totals totals;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(opt.seconds);
  // Coroutines are queued before any thread calls run(), which would otherwise return at once for
  // lack of work. Each gets its own strand, so its steps never overlap even with several io
  // threads.
  for (unsigned i = 0; i < opt.connections; ++i)
    asio::co_spawn(asio::make_strand(io), drive(opt, ep, end, totals), asio::detached);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < opt.threads; ++i) threads.emplace_back([&io] { io.run(); });
  for (auto& t : threads) t.join();
  // Taken after the join, so requests finishing past `end` are included in the rate's time.
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();

  auto& lat = totals.latencies_us;
  std::sort(lat.begin(), lat.end());
  // Needs `lat` sorted. With 10 samples, p 0.50 picks index 5 and p 0.99 picks index 9 (9.9 cut
  // down).
  auto pct = [&](double p) -> unsigned {
    if (lat.empty()) return 0;
    return lat[std::min(lat.size() - 1, static_cast<std::size_t>(p * static_cast<double>(lat.size())))];
  };
  std::printf("connections %u, threads %u, %.1f s\n", opt.connections, opt.threads, secs);
  std::printf("requests ok %llu, errors %llu, reconnects %llu\n", static_cast<unsigned long long>(totals.ok.load()),
              static_cast<unsigned long long>(totals.errors.load()),
              static_cast<unsigned long long>(totals.reconnects.load()));
  std::printf("requests/s %.0f\n", static_cast<double>(totals.ok.load()) / secs);
  std::printf("latency us p50 %u, p90 %u, p99 %u, max %u\n", pct(0.50), pct(0.90), pct(0.99),
              lat.empty() ? 0u : lat.back());
  return totals.errors.load() == 0 ? 0 : 1;
}
