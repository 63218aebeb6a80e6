// The real daemon over a chain file cut short: it ends at start-up with "Failed to open persistent
// storage" and a debug text that names the truncation, whatever the cut, and never dies of a
// signal; the whole file serves every block, the last one included.
#include <gtest/gtest.h>

#include "daemon/tests/daemon_process.hpp"

namespace vantorel {
namespace {

using testing::DaemonProcess;

const std::string kDaemon = VANTOREL_DAEMON_PATH;

std::vector<std::string> node_args(const std::filesystem::path& db, std::uint16_t rpc_port) {
  return {"--bind", "127.0.0.1", "--rpc-port", std::to_string(rpc_port), "--p2p-port",
          std::to_string(testing::free_port()), "--db", db.string()};
}

TEST(DamagedStoreProgram, TruncatedChainFileEndsStartUpWithItsReason) {
  testing::TempDir dir;
  const auto original = dir.file("chain.mdb");
  testing::write_chain(original, 12, 20);
  const std::uintmax_t size = std::filesystem::file_size(original);

  for (const std::uintmax_t cut : {std::uintmax_t{8192}, size / 2, size * 3 / 4, size * 9 / 10, size * 99 / 100, size - 1}) {
    const auto copy = dir.file("cut.mdb");
    testing::resized_copy(original, copy, cut);
    DaemonProcess p(kDaemon, node_args(copy, testing::free_port()), {{"VANTOREL_LOG", "info"}, {"NO_COLOR", "1"}},
                    dir.path().string());
    const auto status = p.wait_exit();
    ASSERT_TRUE(status) << cut;
    EXPECT_TRUE(status->exited) << cut << ": ended by signal " << status->code;
    EXPECT_NE(status->code, 0) << cut;
    const std::string expected = "Failed to open persistent storage: Db(DbFailure { code: 0, message: \"database file is "
                                 "truncated: it holds " + std::to_string(cut) + " bytes, but its last commit (transaction ";
    EXPECT_TRUE(p.stderr_text().starts_with(expected)) << p.stderr_text();
    EXPECT_TRUE(p.stderr_text().ends_with(" pages of 4096 bytes\" })\n")) << p.stderr_text();
    EXPECT_EQ(p.stdout_text().find("RPC server listening"), std::string::npos);
    std::filesystem::remove(copy);
    std::filesystem::remove(copy.string() + "-lock");
  }

  // The whole file: every block is served, the last one too.
  const std::uint16_t rpc_port = testing::free_port();
  DaemonProcess whole(kDaemon, node_args(original, rpc_port), {}, dir.path().string());
  ASSERT_TRUE(whole.wait_for_port(rpc_port)) << whole.stderr_text();
  testing::HttpConnection c(rpc_port);
  for (const char* height : {"1", "6", "12"}) {
    const auto r = c.request("GET", std::string("/v1/chain/block/") + height);
    ASSERT_TRUE(r) << height;
    EXPECT_EQ(r->status, 200) << height;
  }
}

}  // namespace
}  // namespace vantorel
