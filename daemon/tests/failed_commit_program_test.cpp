// The real mining daemon when a block commit fails (here: the chain file may not grow, as on a
// full disk): the tick logs its one ERROR line, the transactions it drained go back to the pool,
// and once the file may grow again every accepted transaction is mined. The process survives
// the failed write.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <regex>

#include "daemon/tests/daemon_process.hpp"
#include "daemon/tests/submit_fixture.hpp"
#include "protocol/hex.hpp"
#include "protocol/tests/tx_fixture.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;

const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

// Sets the soft file-size limit of process `pid`, keeping its hard limit; false when refused.
bool set_file_size_limit(pid_t pid, rlim_t soft) {
  rlimit old{};
  if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &old) != 0) return false;
  const rlimit lowered{std::min(soft, old.rlim_max), old.rlim_max};
  return ::prlimit(pid, RLIMIT_FSIZE, &lowered, nullptr) == 0;
}

std::uint64_t note_count(testing::HttpConnection& c) {
  const auto r = c.request("GET", "/v1/chain/tip");
  std::smatch m;
  if (!r || !std::regex_search(r->body, m, std::regex("\"note_count\":([0-9]+)"))) return 0;
  return std::stoull(m[1]);
}

TEST(FailedCommitProgram, DrainedTransactionsWaitInThePoolUntilACommitSucceeds) {
  testing::TempDir dir;
  const auto db = dir.file("chain.mdb");
  const std::uint16_t rpc_port = testing::free_port();
  testing::DaemonProcess node(VANTOREL_DAEMON_PATH,
                              {"--bind", "127.0.0.1", "--rpc-port", std::to_string(rpc_port), "--p2p-port",
                               std::to_string(testing::free_port()), "--db", db.string(), "--mine",
                               "--assemble-interval", "1"},
                              {{"VANTOREL_LOG", "info"}, {"NO_COLOR", "1"}}, dir.path().string());
  ASSERT_TRUE(node.wait_for_port(rpc_port)) << node.stderr_text();

  // The chain file may not grow at all (a write that would is refused with EFBIG and SIGXFSZ).
  if (!set_file_size_limit(node.pid(), std::filesystem::file_size(db))) {
    GTEST_SKIP() << "cannot change the daemon's file-size limit here";
  }

  constexpr std::uint64_t kCount = 40;
  std::vector<Transaction> txs;
  for (std::uint64_t i = 0; i < kCount; ++i) {
    txs.push_back(tx_fixture::make_transaction({.seed = 700 + i, .fee = 10 + i}));
  }
  testing::HttpConnection conn(rpc_port);
  for (const Transaction& tx : txs) {
    const auto r = conn.request("POST", "/v1/tx/submit", submit_fixture::object_body(submit_fixture::fields_for(tx)), kJson);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }
  const std::string failed = " ERROR vantorel_daemon: Mining assembler error: Failed to commit block to storage: "
                             "Database commit error: ";
  ASSERT_TRUE(node.wait_for_output(failed, 30s)) << node.stdout_text();
  EXPECT_EQ(note_count(conn), 0u);

  // Room again: the next tick commits what the failed ones had drained.
  ASSERT_TRUE(set_file_size_limit(node.pid(), RLIM_INFINITY));
  const auto deadline = testing::Clock::now() + 30s;
  while (note_count(conn) < kCount && testing::Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(note_count(conn), kCount) << node.stdout_text();

  // Every accepted transaction is in a block; every ERROR line is one failed tick's line.
  std::string blocks;
  for (int h = 1;; ++h) {
    const auto r = conn.request("GET", "/v1/chain/block/" + std::to_string(h));
    ASSERT_TRUE(r);
    if (r->status != 200) break;
    blocks += r->body;
  }
  for (const Transaction& tx : txs) {
    EXPECT_NE(blocks.find("\"nullifier\":\"" + hex::encode(tx.public_inputs.nullifier) + "\""), std::string::npos);
  }
  for (const std::string& line : node.stdout_lines()) {
    if (line.find(" ERROR ") != std::string::npos) {
      EXPECT_NE(line.find(failed), std::string::npos) << line;
    }
  }
  node.interrupt();
  const auto status = node.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited && status->code == 0);
}

}  // namespace
}  // namespace vantorel
