// Load tool: how fast a new node catches up from a peer, against how fast the same blocks can be
// applied to a store with nothing else going on.
//
//   load_catch_up [--blocks 200] [--daemon PATH]
//
// 1. Builds a chain of full blocks in memory (1,000 records each, an assembler-sized proof:
//    about 262 KB of wire form and 1 MB of P2P JSON per block).
// 2. Applies them to a fresh store with ChainStore::apply_block, timed: the apply-alone rate.
// 3. Starts a daemon on that store (default: ../daemon/vantorel_daemon next to this program,
//    free loopback ports) and a second, empty daemon with --peer pointing at it, and times the
//    second one from its start until its tip is the chain's last block: the catch-up rate.
// 4. Reports both rates and their ratio (the goal is 70% or more).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/local_daemon.hpp"
#include "daemon/tests/daemon_process.hpp"
#include "daemon/tests/full_chain.hpp"

namespace {

using namespace vantorel;
namespace vt = vantorel::testing;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  std::uint64_t blocks = 200;
  std::string daemon_path;
};

bool parse(int argc, char** argv, Options& opt) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--blocks") {
      opt.blocks = std::stoull(v);
    } else if (k == "--daemon") {
      opt.daemon_path = v;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && opt.blocks > 0;
}

// The height in the tip reply {"height":N,...}, or 0.
std::uint64_t tip_height(std::uint16_t rpc_port) {
  const auto r = vt::http_request(rpc_port, "GET", "/v1/chain/tip");
  if (!r || r->status != 200) return 0;
  const auto at = r->body.find("\"height\":");
  return at == std::string::npos ? 0 : std::stoull(r->body.substr(at + 9));
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    std::fprintf(stderr, "usage: load_catch_up [--blocks 200] [--daemon PATH]\n");
    return 2;
  }
  const std::string daemon = opt.daemon_path.empty() ? vantorel::bench::daemon_next_to(argv[0]) : opt.daemon_path;
  if (const auto missing = vantorel::bench::missing_program(daemon)) {
    std::fprintf(stderr, "load_catch_up: cannot start the daemon: %s\n", missing->c_str());
    return 1;
  }

  std::printf("building %llu full blocks...\n", static_cast<unsigned long long>(opt.blocks));
  const std::vector<Block> chain = vt::full_chain(opt.blocks);

  vt::TempDir dir;
  const auto source = dir.file("source.mdb");
  double apply_rate = 0;
  {
    auto opened = ChainStore::open(source);
    if (!opened.ok()) {
      std::fprintf(stderr, "store: %s\n", opened.error().fmt_debug().c_str());
      return 1;
    }
    const ChainStore store = std::move(opened).value();
    const auto start = Clock::now();
    for (const Block& b : chain) {
      if (const auto r = store.apply_block(b); !r.ok()) {
        std::fprintf(stderr, "apply: %s\n", r.error().fmt_debug().c_str());
        return 1;
      }
    }
    apply_rate = static_cast<double>(opt.blocks) / seconds(Clock::now() - start);
  }
  std::printf("apply_block alone:  %8.2f blocks/s\n", apply_rate);

  const std::map<std::string, std::optional<std::string>> env = {{"VANTOREL_LOG", std::nullopt}};
  const std::uint16_t a_rpc = vt::free_port(), a_p2p = vt::free_port();
  vt::DaemonProcess a(daemon,
                           {"--bind", "127.0.0.1", "--rpc-port", std::to_string(a_rpc), "--p2p-port",
                            std::to_string(a_p2p), "--db", source.string()},
                           env, dir.path().string());
  if (!a.wait_for_port(a_rpc, 60s)) {
    std::fprintf(stderr, "source daemon did not come up: %s\n", vantorel::bench::start_failure(a).c_str());
    return 1;
  }
  if (tip_height(a_rpc) != opt.blocks) {
    std::fprintf(stderr, "source daemon does not show the %llu blocks built\n", static_cast<unsigned long long>(opt.blocks));
    return 1;
  }

  const std::uint16_t b_rpc = vt::free_port(), b_p2p = vt::free_port();
  const auto start = Clock::now();
  vt::DaemonProcess b(daemon,
                           {"--bind", "127.0.0.1", "--rpc-port", std::to_string(b_rpc), "--p2p-port",
                            std::to_string(b_p2p), "--db", dir.file("target.mdb").string(), "--peer",
                            "127.0.0.1:" + std::to_string(a_p2p)},
                           env, dir.path().string());
  if (!b.wait_for_port(b_rpc, 60s)) {
    std::fprintf(stderr, "new daemon did not come up: %s\n", vantorel::bench::start_failure(b).c_str());
    return 1;
  }
  const auto deadline = start + std::chrono::seconds(60 + 10 * opt.blocks);
  while (tip_height(b_rpc) < opt.blocks) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "catch-up did not finish\n");
      return 1;
    }
    std::this_thread::sleep_for(2ms);
  }
  const double catch_up_rate = static_cast<double>(opt.blocks) / seconds(Clock::now() - start);
  std::printf("catch-up over P2P:  %8.2f blocks/s (new daemon started to tip %llu)\n", catch_up_rate,
              static_cast<unsigned long long>(opt.blocks));
  std::printf("ratio:              %8.1f%% (goal: 70%% or more)\n", 100.0 * catch_up_rate / apply_rate);
  return 0;
}
