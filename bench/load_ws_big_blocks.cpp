// Load tool: the daemon's memory when a hostile peer sends blocks that each fill one 8 MiB frame
// (about 36,500 records) while WebSocket subscribers never read.
//
//   load_ws_big_blocks [--stalled 300] [--blocks 1] [--then-alone 0] [--daemon PATH]
//
// 1. Starts the daemon (default: ../daemon/vantorel_daemon next to this program) on free loopback
//    ports over a temporary database.
// 2. Connects --stalled subscribers to GET /v1/ws (4 KiB receive buffers) and, once each has
//    received a probe event, never reads from them again.
// 3. Sends --blocks frame-filling blocks, each from a peer of its own, waiting for each commit.
// 4. The subscribers leave (their connections close); after 5 s, --then-alone more blocks are
//    sent with nobody subscribed.
// Reports the daemon's resident memory (VmRSS, and RssAnon: its heap without the chain file's
// mapped pages) at the start, at its highest during the blocks, after the subscribers left, and
// at the end.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/tests/big_block.hpp"
#include "daemon/tests/connection_flood.hpp"
#include "daemon/tests/ws_client.hpp"

namespace {

using namespace vantorel;
namespace vt = vantorel::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string daemon_path;
  unsigned stalled = 300;
  unsigned blocks = 1;
  unsigned then_alone = 0;
};

bool parse(int argc, char** argv, Options& opt) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const std::string v = argv[i + 1];
    const auto n = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
    if (k == "--daemon") opt.daemon_path = v;
    else if (k == "--stalled") opt.stalled = n;
    else if (k == "--blocks") opt.blocks = n;
    else if (k == "--then-alone") opt.then_alone = n;
    else return false;
  }
  return argc % 2 == 1;
}

struct Memory {
  std::uint64_t rss = 0, anon = 0;
  void at_least(const Memory& m) {
    rss = std::max(rss, m.rss);
    anon = std::max(anon, m.anon);
  }
};

Memory memory_of(pid_t pid) {
  return {vt::resident_bytes(pid), vt::resident_bytes(pid, "RssAnon:")};
}

void report(const char* what, const Memory& m) {
  std::printf("%-44s VmRSS %6.1f MiB   RssAnon %6.1f MiB\n", what, static_cast<double>(m.rss) / (1 << 20),
              static_cast<double>(m.anon) / (1 << 20));
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    std::fprintf(stderr, "usage: load_ws_big_blocks [--stalled N] [--blocks N] [--then-alone N] [--daemon PATH]\n");
    return 2;
  }
  vt::raise_own_descriptor_limit();
  std::string path = opt.daemon_path;
  if (path.empty()) path = (std::filesystem::absolute(argv[0]).parent_path().parent_path() / "daemon" / "vantorel_daemon").string();
  vt::TempDir dir;
  const std::uint16_t rpc = vt::free_port(), p2p = vt::free_port();
  vt::DaemonProcess daemon(path,
                                {"--bind", "127.0.0.1", "--rpc-port", std::to_string(rpc), "--p2p-port", std::to_string(p2p),
                                 "--db", dir.file("chain.mdb").string()},
                                {{"VANTOREL_LOG", "info"}, {"NO_COLOR", "1"}}, dir.path().string());
  if (!daemon.wait_for_port(rpc)) {
    std::fprintf(stderr, "load_ws_big_blocks: daemon %s did not start: %s\n", path.c_str(), daemon.stderr_text().c_str());
    return 1;
  }
  const pid_t pid = daemon.pid();

  std::vector<std::unique_ptr<vt::WsClient>> clients;
  std::vector<vt::WsClient*> all;
  for (unsigned i = 0; i < opt.stalled; ++i) {
    clients.push_back(std::make_unique<vt::WsClient>(rpc, 4096));
    if (clients.back()->upgrade().rfind("HTTP/1.1 101 ", 0) != 0) {
      std::fprintf(stderr, "load_ws_big_blocks: subscriber %u was refused\n", i);
      return 1;
    }
    all.push_back(clients.back().get());
  }
  if (!all.empty() && !vt::wait_subscribed(rpc, vt::Tiered(1, 10), all)) {
    std::fprintf(stderr, "load_ws_big_blocks: a subscriber did not receive the probe\n");
    return 1;
  }
  report("start", memory_of(pid));

  std::uint64_t height = 0;
  std::size_t records = 0;
  auto send_blocks = [&](unsigned count) {
    Memory peak;
    for (unsigned i = 0; i < count; ++i) {
      ++height;
      const Bytes frame = vt::frame_filling_block(height, height << 32, records);
      auto peer = vt::greeted_peer(p2p);
      if (!peer->send_bytes(frame)) return std::optional<Memory>();
      const std::string line = "Committed Block #" + std::to_string(height) + " via P2P sync";
      const auto deadline = Clock::now() + 120s;
      while (daemon.stdout_text().find(line) == std::string::npos && Clock::now() < deadline) {
        peak.at_least(memory_of(pid));
        std::this_thread::sleep_for(10ms);
      }
      for (const auto end = Clock::now() + 1s; Clock::now() < end; std::this_thread::sleep_for(10ms))
        peak.at_least(memory_of(pid));
      if (daemon.stdout_text().find(line) == std::string::npos) return std::optional<Memory>();
    }
    return std::optional<Memory>(peak);
  };

  const auto during = send_blocks(opt.blocks);
  if (!during) {
    std::fprintf(stderr, "load_ws_big_blocks: block %llu was not committed\n", static_cast<unsigned long long>(height));
    return 1;
  }
  std::printf("%u blocks of %zu records, %u stalled subscribers\n", opt.blocks, records, opt.stalled);
  report("highest while the blocks arrive", *during);
  report("after the blocks", memory_of(pid));
  clients.clear();
  std::this_thread::sleep_for(5s);
  report("5 s after the subscribers left", memory_of(pid));
  if (opt.then_alone > 0) {
    if (!send_blocks(opt.then_alone)) return 1;
    std::printf("%u more blocks, nobody subscribed\n", opt.then_alone);
    report("after them", memory_of(pid));
  }
  daemon.interrupt();
  daemon.wait_exit();
  return 0;
}
