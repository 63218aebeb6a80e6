// Load tool: accepted transaction submissions per second, against the bound the signature checks
// set. Each POST /v1/tx/submit verifies its MAYO-3 signature twice (once in the handler, once in
// the pool's full check), so a node with C cores that verifies V signatures per second per core
// cannot accept more than C x V / 2 submissions per second.
//
//   load_submit [--transactions 8000] [--connections 64] [--threads 4] [--verify-seconds 2]
//               [--rounds 1] [--port N [--host 127.0.0.1] | --daemon PATH]
//
// 1. Builds N valid signed transactions with distinct notes (N below the pool's capacity of
//    10,000, so the pool never evicts) and their request bodies, before anything is timed.
// 2. Measures single-core MAYO-3 verification throughput, and all threads verifying at once.
// 3. Starts the daemon (default: ../daemon/vantorel_daemon next to this program, on free
//    loopback ports and a temporary database, not mining) or targets a running one with --port
//    (loopback addresses only; its pool must have room for N more transactions).
// 4. Submits every transaction once over many keep-alive connections and reports accepted
//    transactions per second, the bound, their ratio and (for a daemon it started) the CPU the
//    daemon used.
// With --rounds R (only for a daemon it starts) steps 3 and 4 run R times, each round with a
// fresh daemon and database, so the same N transactions are accepted R times while no pool ever
// fills; the figures add up the rounds' submission windows (start-up and shutdown not counted).
// The run ends with two lines for scripts:
//   submit_cpu_ratio R   accepted per daemon CPU second / the one-core bound (verify rate / 2)
//   submit_wall_ratio R  accepted per second / the all-thread ceiling (all threads' rate / 2)
// the all-thread rate being the mean of one measurement before and one after the rounds.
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
#include <memory>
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
  unsigned rounds = 1;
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
    else if (k == "--rounds") opt.rounds = n;
    else return false;
  }
  return argc % 2 == 1 && opt.port < 65536 && opt.rounds > 0 && opt.rounds <= 100 && (opt.port == 0 || opt.rounds == 1) && opt.transactions > 0 && opt.transactions <= kMaxTransactions &&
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

// CPU seconds the calling thread has used.
double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct VerifyRate {
  double per_second = 0;      // all threads together, per wall-clock second
  double per_cpu_second = 0;  // per CPU second the verifying threads used (immune to preemption)
};

// MAYO-3 verifications on `threads` threads together (one valid signature, checked repeatedly
// on each).
VerifyRate verification_rate(double seconds, unsigned threads) {
  const Transaction tx = tx_fixture::make_transaction({.seed = 1});
  const Hash32 message = tx.public_inputs.tx_hash();
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> all_valid{true};
  std::mutex cpu_mutex;
  double cpu = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      const double cpu_start = thread_cpu_seconds();
      std::uint64_t n = 0;
      bool ok = true;
      while (Clock::now() < end) {
        for (int i = 0; i < 16; ++i) ok &= mayo3_verify(tx.sender_public_key.bytes(), message, tx.signature.bytes());
        n += 16;
      }
      total += n;
      if (!ok) all_valid = false;
      std::lock_guard lock(cpu_mutex);
      cpu += thread_cpu_seconds() - cpu_start;
    });
  }
  for (auto& t : pool) t.join();
  if (!all_valid) std::fprintf(stderr, "load_submit: a valid signature failed to verify\n");
  const auto n = static_cast<double>(total.load());
  return {n / std::chrono::duration<double>(Clock::now() - start).count(), cpu > 0 ? n / cpu : 0};
}

struct Totals {
  std::atomic<unsigned> next{0};
  std::atomic<std::uint64_t> accepted{0};
  std::atomic<std::uint64_t> refused{0};
  std::atomic<std::uint64_t> failed{0};  // transport errors
  std::mutex mutex;
  std::vector<std::string> samples;  // first few refusals
  double client_cpu = 0;             // CPU seconds this process spent submitting (set between rounds)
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
    // The body is sent from the prepared text, not copied.
    http::request<http::span_body<const char>> req(http::verb::post, "/v1/tx/submit", 11);
    req.set(http::field::host, opt.host);
    req.set(http::field::content_type, "application/json");
    req.body() = http::span_body<const char>::value_type(bodies[i].data(), bodies[i].size());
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

// One round against a daemon it starts: fresh database and ports, daemon CPU sampled around the
// submission window only.
struct Round {
  double seconds = 0;
  double daemon_cpu = -1;  // negative when unreadable
};

// Submits every body once over opt.connections connections; adds to `totals`. Each client
// thread runs an io_context of its own with its share of the connections, so that the client
// spends as little of the machine as it can on locks and wake-ups.
double submit_all(const Options& opt, const tcp::endpoint& ep, const std::vector<std::string>& bodies, Totals& totals) {
  totals.next = 0;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (unsigned t = 0; t < opt.threads; ++t) contexts.push_back(std::make_unique<asio::io_context>(1));
  for (unsigned i = 0; i < opt.connections; ++i) {
    asio::co_spawn(*contexts[i % opt.threads], submitter(opt, ep, bodies, totals), asio::detached);
  }
  const auto start = Clock::now();
  const double cpu_start = cpu_seconds(::getpid());
  std::vector<std::thread> threads;
  for (auto& io : contexts) threads.emplace_back([&io] { io->run(); });
  for (auto& t : threads) t.join();
  totals.client_cpu += cpu_seconds(::getpid()) - cpu_start;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::optional<Round> run_started_daemon(const Options& opt, const char* argv0, const asio::ip::address& addr,
                                        const std::vector<std::string>& bodies, Totals& totals) {
  vantorel::bench::LocalDaemon local;
  if (!local.start("load_submit", argv0, opt.daemon_path)) return std::nullopt;
  Round r;
  const double cpu_before = cpu_seconds(local.process->pid());
  r.seconds = submit_all(opt, tcp::endpoint(addr, local.port), bodies, totals);
  const double cpu_after = cpu_seconds(local.process->pid());
  if (cpu_before >= 0 && cpu_after >= 0) r.daemon_cpu = cpu_after - cpu_before;
  local.process->interrupt();
  local.process->wait_exit(std::chrono::seconds(20));
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    std::fprintf(stderr,
                 "usage: load_submit [--transactions N (max %u)] [--connections 64] [--threads 4] "
                 "[--verify-seconds 2] [--rounds 1 (max 100)] [--port N [--host 127.0.0.1] | --daemon PATH]\n",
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

  // The one-core rate counts verifications per CPU second of the verifying thread, like the
  // daemon's figure below, and is measured again before every round: on a shared machine it
  // moves with the load.
  double one_core_sum = verification_rate(opt.verify_seconds, 1).per_cpu_second;
  unsigned one_core_samples = 1;
  std::printf("mayo3 verify, one core: %.0f per CPU second\n", one_core_sum);
  // On a shared machine the cores are not all free: what all of them verify together right now
  // shows how much of the bound is reachable at all.
  const VerifyRate all_before_rate = verification_rate(1, cores);
  const double all_before = all_before_rate.per_second;
  std::printf("mayo3 verify, %u threads together now: %.0f /s (%.1f cores' worth)\n", cores, all_before,
              all_before / one_core_sum);
  std::fflush(stdout);

  Totals totals;
  double secs = 0;
  double daemon_cpu = 0;
  bool cpu_known = opt.port == 0;
  if (opt.port != 0) {
    secs = submit_all(opt, tcp::endpoint(addr, static_cast<std::uint16_t>(opt.port)), bodies, totals);
  } else {
    for (unsigned round = 0; round < opt.rounds; ++round) {
      if (round > 0) {
        one_core_sum += verification_rate(1, 1).per_cpu_second;
        ++one_core_samples;
      }
      const auto r = run_started_daemon(opt, argv[0], addr, bodies, totals);
      if (!r) return 1;
      secs += r->seconds;
      if (r->daemon_cpu < 0) cpu_known = false;
      daemon_cpu += r->daemon_cpu;
    }
  }
  const double own_cpu = totals.client_cpu;
  const VerifyRate all_after_rate = verification_rate(1, cores);
  const double all_after = all_after_rate.per_second;
  const double verify_rate = one_core_sum / one_core_samples;
  const double bound = cores * verify_rate / 2;
  std::printf("mayo3 verify, one core, mean of %u: %.0f per CPU second; bound %u cores x %.0f / 2 = %.0f "
              "submissions/s\n",
              one_core_samples, verify_rate, cores, verify_rate, bound);
  const double all_cores = (all_before + all_after) / 2;
  std::printf("mayo3 verify, %u threads together after the rounds: %.0f /s; mean %.0f /s\n", cores, all_after,
              all_cores);
  // With every core busy a core verifies slower than one core alone (shared caches, clock,
  // neighbours on a virtual machine): a node spending all its CPU on verification would reach
  // this submit_cpu_ratio and no more.
  const double all_per_cpu = (all_before_rate.per_cpu_second + all_after_rate.per_cpu_second) / 2;
  std::printf("mayo3 verify, %u threads together: %.0f per CPU second each = %.1f%% of one core alone "
              "(the submit_cpu_ratio of a node that only verified, with every core busy)\n",
              cores, all_per_cpu, 100.0 * all_per_cpu / verify_rate);

  const double rate = static_cast<double>(totals.accepted.load()) / secs;
  std::printf("submitted %u x %u rounds over %u connections (%u client threads) in %.2f s\n", opt.transactions,
              opt.rounds, opt.connections, opt.threads, secs);
  std::printf("accepted %llu, refused %llu, transport errors %llu\n",
              static_cast<unsigned long long>(totals.accepted.load()),
              static_cast<unsigned long long>(totals.refused.load()),
              static_cast<unsigned long long>(totals.failed.load()));
  for (const auto& s : totals.samples) std::printf("  refused: %s\n", s.c_str());
  std::printf("this client's CPU while submitting %.2f s (%.1f cores, taken from the machine the bound counts)\n",
              own_cpu,
              own_cpu / secs);
  std::printf("accepted transactions/s %.0f = %.1f%% of the bound %.0f (%.1f%% of the all-thread rate / 2)\n", rate,
              100.0 * rate / bound, bound, 100.0 * rate / (all_cores / 2));
  double cpu_ratio = -1;
  if (cpu_known) {
    std::printf("daemon CPU %.2f s over %.2f s: %.1f cores busy on average\n", daemon_cpu, secs, daemon_cpu / secs);
    // Independent of how many cores other processes left free: accepted submissions per CPU
    // second the daemon spent, against the one-core bound (verifications per second / 2).
    if (daemon_cpu > 0) {
      const double per_cpu_second = static_cast<double>(totals.accepted.load()) / daemon_cpu;
      cpu_ratio = per_cpu_second / (verify_rate / 2);
      std::printf("accepted per daemon CPU second %.0f = %.1f%% of the one-core bound %.0f (%.0f us CPU each)\n",
                  per_cpu_second, 100.0 * cpu_ratio, verify_rate / 2, 1e6 / per_cpu_second);
      // The same against what a core verifies with every core busy: the share of the daemon's
      // CPU that went to the two verifications, whatever the machine does to all-core speed.
      if (all_per_cpu > 0) {
        std::printf("accepted per daemon CPU second = %.1f%% of the all-core verification bound %.0f (verify rate "
                    "per CPU second with every core busy / 2)\n",
                    100.0 * per_cpu_second / (all_per_cpu / 2), all_per_cpu / 2);
      }
    }
  }
  const bool clean = totals.refused.load() == 0 && totals.failed.load() == 0;
  if (cpu_ratio >= 0) std::printf("submit_cpu_ratio %.3f\n", cpu_ratio);
  std::printf("submit_wall_ratio %.3f\n", rate / (all_cores / 2));
  return clean ? 0 : 1;
}
