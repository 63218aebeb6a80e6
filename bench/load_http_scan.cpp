// Load tool: fuzzy note scans that walk the whole chain, many at once, and how quickly GET
// /v1/chain/tip is answered meanwhile. Makes a store of --leaves leaves (bench/leaf_store.hpp),
// starts the daemon over it (by default ../daemon/vantorel_daemon next to this tool), then
// --clients connections each post
//   {"bucket_id":65535,"start_leaf_index":0,"max_results":18446744073709551615}
// in a loop for --seconds (a bucket with few matches: each scan walks every leaf), while GET
// /v1/chain/tip is asked every 10 ms on a kept-alive connection and, alongside, on a new
// connection each time.
//
//   load_http_scan [--leaves 1600000] [--clients 256] [--seconds 20] [--daemon PATH]
//
// Prints the scans answered per second and their latency, and the tip's latency percentiles on
// both kinds of connection. Loopback only.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/leaf_store.hpp"
#include "bench/local_daemon.hpp"
#include "daemon/tests/connection_flood.hpp"

namespace {

using namespace vantorel;
using vantorel::testing::Clock;
using vantorel::testing::HttpConnection;

struct Options {
  std::uint64_t leaves = 1'600'000;
  unsigned clients = 256;
  unsigned seconds = 20;
  std::string daemon;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const std::string v = argv[i + 1];
    const unsigned long long n = std::strtoull(v.c_str(), nullptr, 10);
    if (k == "--leaves") o.leaves = n;
    else if (k == "--clients") o.clients = static_cast<unsigned>(n);
    else if (k == "--seconds") o.seconds = static_cast<unsigned>(n);
    else if (k == "--daemon") o.daemon = v;
    else return false;
  }
  return argc % 2 == 1 && o.leaves > 0 && o.leaves <= 100'000'000 && o.clients > 0 && o.clients <= 4000 &&
         o.seconds > 0 && o.seconds <= 300;
}

// Latencies in microseconds, from several threads.
class Latencies {
 public:
  void add(Clock::duration d) {
    std::lock_guard lock(mutex_);
    us_.push_back(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
  }
  void failed() { failures_.fetch_add(1); }
  void print(const char* what, double seconds) {
    std::lock_guard lock(mutex_);
    std::sort(us_.begin(), us_.end());
    auto pct = [&](double p) -> double {
      if (us_.empty()) return 0;
      const auto at = std::min(us_.size() - 1, static_cast<std::size_t>(p * static_cast<double>(us_.size())));
      return static_cast<double>(us_[at]) / 1000.0;
    };
    std::printf("%s: answered %zu (%.1f/s), failed %zu, latency ms p50 %.1f, p99 %.1f, max %.1f\n", what, us_.size(),
                static_cast<double>(us_.size()) / seconds, failures_.load(), pct(0.5), pct(0.99),
                us_.empty() ? 0.0 : static_cast<double>(us_.back()) / 1000.0);
  }
  std::size_t failures() const { return failures_.load(); }

 private:
  std::mutex mutex_;
  std::vector<std::int64_t> us_;
  std::atomic<std::size_t> failures_{0};
};

// Set when the run ends: the requests still waiting then are not counted as failed.
std::atomic<bool> stop{false};

// One request on `c`, timed into `into` when answered with `status`; false when the connection
// cannot be used any more.
bool timed(HttpConnection& c, const std::string& method, const std::string& target, const std::string& body,
           int status, Latencies& into) {
  const auto t0 = Clock::now();
  const bool sent = body.empty() ? c.send_request(method, target)
                                 : c.send_request(method, target, body, {{"Content-Type", "application/json"}});
  const auto r = sent ? c.read_response(false, std::chrono::seconds(120)) : std::nullopt;
  if (!r || r->status != status) {
    if (!stop.load()) into.failed();
    return false;
  }
  into.add(Clock::now() - t0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: load_http_scan [--leaves 1600000] [--clients 256] [--seconds 20 (max 300)] [--daemon PATH]\n");
    return 2;
  }
  vantorel::testing::raise_own_descriptor_limit();
  bench::LocalDaemon node;
  const auto made = Clock::now();
  bench::write_leaf_store(node.dir.file("chain.mdb"), o.leaves);
  std::printf("store: %llu leaves, made in %.1f s\n", static_cast<unsigned long long>(o.leaves),
              std::chrono::duration<double>(Clock::now() - made).count());
  if (!node.start("load_http_scan", argv[0], o.daemon)) return 1;
  const std::uint16_t port = node.port;

  const std::string scan = R"({"bucket_id":65535,"start_leaf_index":0,"max_results":18446744073709551615})";
  Latencies scans, tip_kept, tip_fresh;
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < o.clients; ++i) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        try {
          HttpConnection c(port);
          while (!stop.load() && timed(c, "POST", "/v1/wallet/notes/fuzzy-scan", scan, 200, scans)) {
          }
        } catch (const std::exception&) {
          if (!stop.load()) scans.failed();
        }
      }
    });
  }
  for (const bool fresh : {false, true}) {
    threads.emplace_back([&, fresh] {
      Latencies& into = fresh ? tip_fresh : tip_kept;
      std::optional<HttpConnection> kept;
      while (!stop.load()) {
        try {
          if (fresh || !kept) kept.emplace(port);
          if (!timed(*kept, "GET", "/v1/chain/tip", "", 200, into)) kept.reset();
        } catch (const std::exception&) {
          if (!stop.load()) into.failed();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
  stop.store(true);
  // Scans still waiting for their turn end with the daemon.
  const double cpu = bench::cpu_seconds(node.process->pid());
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  node.process.reset();
  for (auto& t : threads) t.join();

  std::printf("%u scan clients, %.1f s, daemon CPU %.1f s\n", o.clients, secs, cpu);
  scans.print("fuzzy scans", secs);
  tip_kept.print("tip, kept-alive connection", secs);
  tip_fresh.print("tip, new connection each time", secs);
  return tip_kept.failures() + tip_fresh.failures() == 0 ? 0 : 1;
}
