// Load tool: accepted transaction submissions per second, against the bound the signature checks
// set. Each POST /v1/tx/submit verifies its MAYO-3 signature twice (once in the handler, once in
// the pool's full check), so a node with C cores that verifies V signatures per second per core
// cannot accept more than C x V / 2 submissions per second.
//
//   load_submit [--transactions 8000] [--connections 64] [--threads 4] [--verify-seconds 2]
//               [--port N [--host 127.0.0.1] | --daemon PATH]
//
// 1. Builds N valid signed transactions with distinct notes (N below the pool's capacity of
//    10,000, so the pool never evicts) and their request bodies, before anything is timed.
// 2. Measures single-core MAYO-3 verification throughput.
// 3. Starts the daemon (default: ../daemon/vantorel_daemon next to this program, on free
//    loopback ports and a temporary database, not mining) or targets a running one with --port
//    (loopback addresses only; its pool must have room for N more transactions).
// 4. Submits every transaction once over many keep-alive connections and reports accepted
//    transactions per second, the bound, their ratio and (for a daemon it started) the CPU the
//    daemon used.
#include <utility>

#include <boost/asio/redirect_error.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/local_daemon.hpp"
#include "daemon/asio.hpp"
#include "daemon/tests/daemon_process.hpp"
#include "daemon/tests/submit_fixture.hpp"
#include "protocol/keys.hpp"
#include "protocol/tests/tx_fixture.hpp"

namespace {

using namespace vantorel;
using namespace vantorel::daemon;
using vantorel::bench::cpu_seconds;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string host = "127.0.0.1";
  unsigned port = 0;  // 0: start a daemon
  std::string daemon_path;
  unsigned transactions = 8000;
  unsigned connections = 64;
  unsigned threads = 4;
  unsigned verify_seconds = 2;
};

constexpr unsigned kMaxTransactions = 9999;  // below the pool's capacity

bool parse(int argc, char** argv, Options& opt) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const std::string v = argv[i + 1];
    const auto n = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
    if (k == "--host") opt.host = v;
    else if (k == "--port") opt.port = n;
    else if (k == "--daemon") opt.daemon_path = v;
    else if (k == "--transactions") opt.transactions = n;
    else if (k == "--connections") opt.connections = n;
    else if (k == "--threads") opt.threads = n;
    else if (k == "--verify-seconds") opt.verify_seconds = n;
    else return false;
  }
  return argc % 2 == 1 && opt.port < 65536 && opt.transactions > 0 && opt.transactions <= kMaxTransactions &&
         opt.connections > 0 && opt.threads > 0 && opt.verify_seconds > 0 && opt.verify_seconds <= 60;
}

// Request bodies of N distinct signed transactions, built on every core. The notes derive from
// `first_seed`, so runs against one long-lived daemon can use fresh notes.
std::vector<std::string> build_bodies(unsigned n, std::uint64_t first_seed) {
  std::vector<std::string> bodies(n);
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&, w] {
      for (unsigned i = w; i < n; i += workers) {
        const Transaction tx = tx_fixture::make_transaction({.seed = first_seed + i, .fee = 10 + i % 1000});
        bodies[i] = submit_fixture::object_body(submit_fixture::fields_for(tx));
      }
    });
  }
  for (auto& t : pool) t.join();
  return bodies;
}

// MAYO-3 verifications per second on `threads` threads together (one valid signature, checked
// repeatedly on each).
double verifications_per_second(unsigned seconds, unsigned threads) {
  const Transaction tx = tx_fixture::make_transaction({.seed = 1});
  const Hash32 message = tx.public_inputs.tx_hash();
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> all_valid{true};
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      std::uint64_t n = 0;
      bool ok = true;
      while (Clock::now() < end) {
        for (int i = 0; i < 16; ++i) ok &= mayo3_verify(tx.sender_public_key.bytes(), message, tx.signature.bytes());
        n += 16;
      }
      total += n;
      if (!ok) all_valid = false;
    });
  }
  for (auto& t : pool) t.join();
  if (!all_valid) std::fprintf(stderr, "load_submit: a valid signature failed to verify\n");
  return static_cast<double>(total.load()) / std::chrono::duration<double>(Clock::now() - start).count();
}

struct Totals {
  std::atomic<unsigned> next{0};
  std::atomic<std::uint64_t> accepted{0};
  std::atomic<std::uint64_t> refused{0};
  std::atomic<std::uint64_t> failed{0};  // transport errors
  std::mutex mutex;
  std::vector<std::string> samples;  // first few refusals
};

asio::awaitable<void> submitter(const Options& opt, tcp::endpoint ep, const std::vector<std::string>& bodies,
                                Totals& totals) {
  const auto ex = co_await asio::this_coro::executor;
  beast::tcp_stream stream(ex);
  error_code ec;
  co_await stream.async_connect(ep, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    totals.failed++;
    co_return;
  }
  stream.socket().set_option(tcp::no_delay(true), ec);
  beast::flat_buffer buffer;
  for (unsigned i = totals.next++; i < bodies.size(); i = totals.next++) {
    http::request<http::string_body> req(http::verb::post, "/v1/tx/submit", 11);
    req.set(http::field::host, opt.host);
    req.set(http::field::content_type, "application/json");
    req.body() = bodies[i];
    req.prepare_payload();
    stream.expires_after(std::chrono::seconds(30));
    co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
    http::response<http::string_body> res;
    if (!ec) co_await http::async_read(stream, buffer, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      totals.failed++;
      co_return;
    }
    if (res.result() == http::status::ok) {
      totals.accepted++;
    } else {
      totals.refused++;
      std::lock_guard lock(totals.mutex);
      if (totals.samples.size() < 5) totals.samples.push_back(std::to_string(res.result_int()) + " " + res.body());
    }
    if (!res.keep_alive()) co_return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    std::fprintf(stderr,
                 "usage: load_submit [--transactions N (max %u)] [--connections 64] [--threads 4] "
                 "[--verify-seconds 2] [--port N [--host 127.0.0.1] | --daemon PATH]\n",
                 kMaxTransactions);
    return 2;
  }
  error_code ec;
  const auto addr = asio::ip::make_address(opt.host, ec);
  if (ec || !addr.is_loopback()) {
    std::fprintf(stderr, "load_submit: --host must be a loopback address\n");
    return 2;
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

  std::printf("building %u signed transactions...\n", opt.transactions);
  std::fflush(stdout);
  const auto seed = static_cast<std::uint64_t>(std::random_device{}()) << 20;
  const std::vector<std::string> bodies = build_bodies(opt.transactions, seed);

  const double verify_rate = verifications_per_second(opt.verify_seconds, 1);
  const double bound = cores * verify_rate / 2;
  std::printf("mayo3 verify, one core: %.0f /s; bound %u cores x %.0f / 2 = %.0f submissions/s\n", verify_rate,
              cores, verify_rate, bound);
  // On a shared machine the cores are not all free: what all of them verify together right now
  // shows how much of the bound is reachable at all.
  const double all_cores = verifications_per_second(1, cores);
  std::printf("mayo3 verify, %u threads together now: %.0f /s (%.1f cores' worth)\n", cores, all_cores,
              all_cores / verify_rate);
  std::fflush(stdout);

  std::optional<vantorel::bench::LocalDaemon> local;
  const vantorel::testing::DaemonProcess* daemon = nullptr;
  if (opt.port == 0) {
    local.emplace();
    if (!local->start("load_submit", argv[0], opt.daemon_path)) return 1;
    opt.port = local->port;
    daemon = &*local->process;
  }
  const tcp::endpoint ep(addr, static_cast<std::uint16_t>(opt.port));

  Totals totals;
  asio::io_context io(static_cast<int>(opt.threads));
  for (unsigned i = 0; i < opt.connections; ++i) {
    asio::co_spawn(asio::make_strand(io), submitter(opt, ep, bodies, totals), asio::detached);
  }
  const double cpu_before = daemon ? cpu_seconds(daemon->pid()) : -1;
  const double own_before = cpu_seconds(::getpid());
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < opt.threads; ++i) threads.emplace_back([&io] { io.run(); });
  for (auto& t : threads) t.join();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu_after = daemon ? cpu_seconds(daemon->pid()) : -1;
  const double own_cpu = cpu_seconds(::getpid()) - own_before;

  const double rate = static_cast<double>(totals.accepted.load()) / secs;
  std::printf("submitted %u over %u connections (%u client threads) in %.2f s\n", opt.transactions,
              opt.connections, opt.threads, secs);
  std::printf("accepted %llu, refused %llu, transport errors %llu\n",
              static_cast<unsigned long long>(totals.accepted.load()),
              static_cast<unsigned long long>(totals.refused.load()),
              static_cast<unsigned long long>(totals.failed.load()));
  for (const auto& s : totals.samples) std::printf("  refused: %s\n", s.c_str());
  std::printf("this client's CPU %.2f s (%.1f cores, taken from the machine the bound counts)\n", own_cpu,
              own_cpu / secs);
  std::printf("accepted transactions/s %.0f = %.1f%% of the bound %.0f (%.1f%% of the all-thread rate / 2)\n", rate,
              100.0 * rate / bound, bound, 100.0 * rate / (all_cores / 2));
  if (cpu_before >= 0 && cpu_after >= 0) {
    const double cpu = cpu_after - cpu_before;
    std::printf("daemon CPU %.2f s over %.2f s: %.1f cores busy on average\n", cpu, secs, cpu / secs);
    // Independent of how many cores other processes left free: accepted submissions per CPU
    // second the daemon spent, against the one-core bound (verifications per second / 2).
    if (cpu > 0) {
      const double per_cpu_second = static_cast<double>(totals.accepted.load()) / cpu;
      std::printf("accepted per daemon CPU second %.0f = %.1f%% of the one-core bound %.0f (%.0f us CPU each)\n",
                  per_cpu_second, 100.0 * per_cpu_second / (verify_rate / 2), verify_rate / 2, 1e6 / per_cpu_second);
    }
  }
  if (local) {
    local->process->interrupt();
    local->process->wait_exit(std::chrono::seconds(20));
  }
  return totals.refused.load() == 0 && totals.failed.load() == 0 ? 0 : 1;
}
