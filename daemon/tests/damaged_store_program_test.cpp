// The real daemon over a damaged chain file: a file cut short or a damaged page ends start-up with
// "Failed to open persistent storage" and a debug text that names the fault, and never with a
// signal; the whole file serves every block, the last one included; an altered stored block
// answers 500 with the store's text.
#include <gtest/gtest.h>

#include <cstring>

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

TEST(DamagedStoreProgram, DamagedPageEndsStartUpAndAnAlteredBlockAnswers500) {
  testing::TempDir dir;
  const auto written = dir.file("written.mdb");
  const std::vector<Block> blocks = testing::write_chain(written, 6, 60);
  const auto original = dir.file("chain.mdb");
  testing::compact_copy(written, original);
  const Bytes image = testing::file_bytes(original);
  const auto copy = dir.file("damaged.mdb");

  // A branch page's header overwritten: refused at start-up, saying where.
  Bytes bytes = image;
  std::memset(bytes.data() + testing::page_of_kind(image, testing::kBranchPage), 0x5A, 16);
  testing::put_file_bytes(copy, bytes);
  {
    DaemonProcess p(kDaemon, node_args(copy, testing::free_port()), {{"NO_COLOR", "1"}}, dir.path().string());
    const auto status = p.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited) << "ended by signal " << status->code;
    EXPECT_NE(status->code, 0);
    EXPECT_TRUE(p.stderr_text().starts_with("Failed to open persistent storage: Db(DbFailure { code: 0, message: "
                                            "\"database file is damaged: page "))
        << p.stderr_text();
  }
  std::filesystem::remove(copy.string() + "-lock");

  // One byte of block 4's stored header: the node starts; that block answers 500 with the store's
  // text, the others as usual.
  bytes = image;
  bytes[testing::stored_block_page(image, blocks[3]) + 16 + 40] ^= 0x01;
  testing::put_file_bytes(copy, bytes);
  const std::uint16_t rpc_port = testing::free_port();
  DaemonProcess node(kDaemon, node_args(copy, rpc_port), {}, dir.path().string());
  ASSERT_TRUE(node.wait_for_port(rpc_port)) << node.stderr_text();
  testing::HttpConnection c(rpc_port);
  const auto damaged = c.request("GET", "/v1/chain/block/4");
  ASSERT_TRUE(damaged);
  EXPECT_EQ(damaged->status, 500);
  EXPECT_EQ(damaged->body,
            "Storage codec error: stored block at height 4 does not match what its commit recorded: its header hash "
            "is not indexed under this height");
  for (const char* height : {"3", "5"}) {
    const auto r = c.request("GET", std::string("/v1/chain/block/") + height);
    ASSERT_TRUE(r) << height;
    EXPECT_EQ(r->status, 200) << height;
  }
}

}  // namespace
}  // namespace vantorel
