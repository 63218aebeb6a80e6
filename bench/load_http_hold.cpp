// Load tool: hostile clients against a running daemon on this machine, to show the HTTP
// server's connection and body limits. Either `--bodies N` connections that each declare a body
// of --body-length bytes, send --sent bytes of it (by default all of it but the last byte) and
// stall, or `--idle N` connections that send nothing; they are held for --hold seconds and then
// closed. Meanwhile GET /v1/chain/tip is asked every 100 ms (on a kept-alive connection, and with
// --fresh 1 also on a new connection each time), with --submit 1 an ordinary submission (a signed
// transaction's request whose signature does not verify: the node's whole check, answered 401)
// is posted every second the same way, and the daemon's resident memory (--pid) is sampled.
//
//   load_http_hold --port 8545 --pid PID (--bodies N | --idle N) [--body-length 4000000]
//                  [--sent BYTES] [--hold 10] [--fresh 1] [--submit 0]
//
// Prints what the server did with the connections, the slowest tip answer (and submission
// answer), failed requests and the daemon's resident memory before, at most during, and after.
// Loopback only.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "daemon/tests/connection_flood.hpp"
#include "daemon/tests/submit_fixture.hpp"
#include "protocol/tests/tx_fixture.hpp"

namespace {

using namespace vantorel::testing;

struct Options {
  unsigned port = 0;
  long pid = 0;
  std::size_t bodies = 0;
  std::size_t idle = 0;
  std::uint64_t body_length = 4'000'000;
  std::optional<std::uint64_t> sent;
  unsigned hold = 10;
  bool fresh = true;
  bool submit = false;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const unsigned long long n = std::strtoull(argv[i + 1], nullptr, 10);
    if (k == "--port") o.port = static_cast<unsigned>(n);
    else if (k == "--pid") o.pid = static_cast<long>(n);
    else if (k == "--bodies") o.bodies = n;
    else if (k == "--idle") o.idle = n;
    else if (k == "--body-length") o.body_length = n;
    else if (k == "--hold") o.hold = static_cast<unsigned>(n);
    else if (k == "--fresh") o.fresh = n != 0;
    else if (k == "--sent") o.sent = n;
    else if (k == "--submit") o.submit = n != 0;
    else return false;
  }
  return argc % 2 == 1 && o.port > 0 && o.port < 65536 && o.pid > 0 && ((o.bodies > 0) != (o.idle > 0)) &&
         o.hold <= 300 && o.bodies + o.idle <= 100'000 && (o.idle > 0 || o.body_length > 1);
}

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: load_http_hold --port N --pid PID (--bodies N | --idle N) [--body-length 4000000] "
                 "[--sent BYTES] [--hold 10 (max 300)] [--fresh 1] [--submit 0]\n");
    return 2;
  }
  const std::uint64_t own = raise_own_descriptor_limit();
  if (own < o.bodies + o.idle + 64) {
    std::fprintf(stderr, "load_http_hold: this process may open only %llu descriptors\n",
                 static_cast<unsigned long long>(own));
    return 2;
  }
  const auto pid = static_cast<pid_t>(o.pid);
  const auto port = static_cast<std::uint16_t>(o.port);
  const std::uint64_t before = resident_bytes(pid);

  TipProber prober(port, pid, o.fresh);
  std::optional<TipProber> submitter;
  if (o.submit) {
    auto fields = vantorel::submit_fixture::fields_for(vantorel::tx_fixture::make_transaction({.seed = 1}));
    fields.signature_hex[0] = fields.signature_hex[0] == '0' ? '1' : '0';
    submitter.emplace(port, pid, o.fresh, std::chrono::seconds(1), std::chrono::seconds(10),
                      Probe{"POST", "/v1/tx/submit", vantorel::submit_fixture::object_body(fields), 401});
  }
  const auto t0 = Clock::now();
  ConnectionFlood flood(port, o.bodies + o.idle, o.bodies > 0 ? o.body_length : 0, o.sent);
  flood.run(std::chrono::seconds(o.hold));
  const auto k = flood.counts();
  const double held_for = std::chrono::duration<double>(Clock::now() - t0).count();
  flood.close_all();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  prober.stop();
  if (submitter) submitter->stop();
  const std::uint64_t after = resident_bytes(pid);

  std::printf("connections %zu (%s), %.1f s: held %zu, answered %zu, closed at once %zu, connect failed %zu\n",
              o.bodies + o.idle, o.bodies > 0 ? "stalled bodies" : "idle", held_for, k.held, k.refused, k.closed,
              k.failed);
  std::printf("tip requests: answered %zu, failed on the kept connection %zu, on new connections %zu, slowest %.1f ms\n",
              prober.answered(), prober.kept_failures(), prober.fresh_failures(),
              std::chrono::duration<double, std::milli>(prober.slowest()).count());
  if (submitter) {
    std::printf("submissions: answered %zu, failed on the kept connection %zu, on new connections %zu, slowest %.1f ms\n",
                submitter->answered(), submitter->kept_failures(), submitter->fresh_failures(),
                std::chrono::duration<double, std::milli>(submitter->slowest()).count());
  }
  std::printf("daemon RSS MiB: before %.1f, max during %.1f, 3 s after closing %.1f\n", mib(before),
              mib(std::max(prober.max_rss(), submitter ? submitter->max_rss() : 0)), mib(after));
  return prober.failures() == 0 && (!submitter || submitter->failures() == 0) ? 0 : 1;
}
