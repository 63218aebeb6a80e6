// The real daemon against hostile HTTP clients: it raises its descriptor limit to the hard
// limit, holds connections below it (those beyond are closed at once, and the ones it holds are
// still served), and keeps the request bodies it buffers within its budget while clients stall
// large bodies, answering GET /v1/chain/tip all along; bodies stalled after their first byte
// hold next to nothing of that budget.
#include <gtest/gtest.h>

#include <regex>

#include "daemon/server/http_server.hpp"
#include "daemon/tests/connection_flood.hpp"
#include "daemon/tests/daemon_process.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using daemon::server::ServerLimits;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers' own allocators make resident memory meaningless
#else
constexpr bool kSanitized = false;
#endif

struct Node {
  explicit Node(const std::vector<std::pair<int, rlimit>>& limits = {})
      : process(VANTOREL_DAEMON_PATH,
                {"--bind", "127.0.0.1", "--rpc-port", std::to_string(rpc_port), "--p2p-port",
                 std::to_string(testing::free_port()), "--db", dir.file("chain.mdb").string()},
                {{"VANTOREL_LOG", "info"}, {"NO_COLOR", "1"}}, dir.path().string(), testing::ChildSetup::limited(limits)) {}
  testing::TempDir dir;
  std::uint16_t rpc_port = testing::free_port();
  testing::DaemonProcess process;
};

// The soft and hard "Max open files" of process `pid`.
std::pair<std::string, std::string> open_file_limits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, std::regex("^Max open files +([0-9a-z]+) +([0-9a-z]+)"))) return {m[1], m[2]};
  }
  return {};
}

bool served(std::uint16_t port) {
  try {
    const auto r = testing::http_request(port, "GET", "/v1/chain/tip");
    return r && r->status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

TEST(HttpLimitsProgram, DescriptorLimitRaisedAndConnectionsBeyondTheCapClosedAtOnce) {
  constexpr std::size_t kFlood = 900;
  if (testing::raise_own_descriptor_limit() < kFlood + 100) GTEST_SKIP() << "too few descriptors for this test";
  // Started with a soft limit of 512 under a hard one of 1024: it takes 1024 and holds at most
  // 1024 - 256 connections.
  Node node({{RLIMIT_NOFILE, rlimit{512, 1024}}});
  ASSERT_TRUE(node.process.wait_for_port(node.rpc_port)) << node.process.stderr_text();
  EXPECT_EQ(open_file_limits(node.process.pid()), std::make_pair(std::string("1024"), std::string("1024")));
  const std::size_t cap = ServerLimits::connections_for_descriptors(1024);
  ASSERT_EQ(cap, 768u);

  testing::HttpConnection kept(node.rpc_port);
  ASSERT_EQ(kept.request("GET", "/v1/chain/tip")->status, 200);
  {
    testing::ConnectionFlood flood(node.rpc_port, kFlood);
    const auto settled = testing::Clock::now() + 20s;  // every connection accepted or closed
    do {
      flood.run(500ms);
    } while (flood.counts().held > cap - 1 && testing::Clock::now() < settled);
    const auto k = flood.counts();
    EXPECT_EQ(k.failed, 0u);
    EXPECT_EQ(k.refused, 0u);
    // The cap less the kept connection (and, for a moment, the start-up probe's).
    EXPECT_LE(k.held, cap - 1);
    EXPECT_GE(k.held, cap - 3);
    EXPECT_EQ(k.held + k.closed, kFlood);
    // Those held are still served.
    const auto r = kept.request("GET", "/v1/chain/tip");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  // Once the flood has gone, new connections are served again.
  const auto deadline = testing::Clock::now() + 20s;
  while (!served(node.rpc_port) && testing::Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(served(node.rpc_port));
  EXPECT_EQ(node.process.stdout_text().find("accept error"), std::string::npos) << node.process.stdout_text();
}

TEST(HttpLimitsProgram, StalledBodiesStayWithinTheBodyBudgetAndTheTipIsAnswered) {
  constexpr std::size_t kFlood = 300;
  constexpr std::uint64_t kBody = 4'000'000;
  // The daemon inherits this process's limit and must hold every connection of the flood.
  if (ServerLimits::connections_for_descriptors(testing::raise_own_descriptor_limit()) < kFlood + 10) {
    GTEST_SKIP() << "too few descriptors for this test";
  }
  Node node;
  ASSERT_TRUE(node.process.wait_for_port(node.rpc_port)) << node.process.stderr_text();
  ASSERT_TRUE(served(node.rpc_port));
  const std::uint64_t before = testing::resident_bytes(node.process.pid());

  testing::TipProber prober(node.rpc_port, node.process.pid(), true);
  testing::ConnectionFlood flood(node.rpc_port, kFlood, kBody);
  const std::size_t budget_bodies = ServerLimits{}.max_buffered_body_bytes / kBody;  // 16
  const auto settled = testing::Clock::now() + 30s;  // every body sent, refused or closed
  do {
    flood.run(1s);
  } while (flood.counts().held > budget_bodies && testing::Clock::now() < settled);
  const auto k = flood.counts();
  EXPECT_EQ(k.failed, 0u);
  EXPECT_LE(k.held, budget_bodies);
  EXPECT_GE(k.refused, kFlood - budget_bodies - 2);  // a reply may be cut by the close now and then
  EXPECT_EQ(k.held + k.refused + k.closed, kFlood);
  flood.close_all();
  prober.stop();

  // Every tip request was answered (each within its 10-second limit) on both connections kinds.
  EXPECT_GT(prober.answered(), 0u);
  EXPECT_EQ(prober.failures(), 0u);
  if (!kSanitized) {
    // Unbounded, the stalled bodies alone would hold 1.2 GB. The budget is 64 MiB; the rest is
    // the connections' buffers and the allocator's slack.
    EXPECT_LT(prober.max_rss() - std::min(prober.max_rss(), before), std::uint64_t{256} << 20)
        << "before " << before << ", max " << prober.max_rss();
  }
  EXPECT_TRUE(served(node.rpc_port));
}

// Four times as many bodies as the budget holds at their declared length (4 MiB each), each
// stalled after its first byte, do not keep other bodies out: a submission-sized one, which is
// not counted, and one of 1 MiB, which is, both reach the handler.
TEST(HttpLimitsProgram, BodiesStalledEarlyDoNotKeepOtherBodiesOut) {
  constexpr std::size_t kFlood = 64;
  if (ServerLimits::connections_for_descriptors(testing::raise_own_descriptor_limit()) < kFlood + 10) {
    GTEST_SKIP() << "too few descriptors for this test";
  }
  Node node;
  ASSERT_TRUE(node.process.wait_for_port(node.rpc_port)) << node.process.stderr_text();
  testing::ConnectionFlood flood(node.rpc_port, kFlood, daemon::server::MAX_REQUEST_BODY, 1);
  flood.run(1s);  // every header and first byte sent, and a moment for the server to read them
  EXPECT_EQ(flood.counts().held, kFlood);

  for (const std::size_t size : {std::size_t{10'000}, std::size_t{1} << 20}) {
    const std::string body = "{}" + std::string(size - 2, ' ');
    const auto r = testing::http_request(node.rpc_port, "POST", "/v1/tx/submit", body,
                                         {{"Content-Type", "application/json"}});
    ASSERT_TRUE(r) << size;
    EXPECT_EQ(r->status, 422) << size << ": " << r->body;
  }
  flood.run(0s);
  EXPECT_EQ(flood.counts().held, kFlood);  // still stalled, still held
}

}  // namespace
}  // namespace vantorel
