#pragma once
// For the load tools: the daemon started on free loopback ports over a temporary database (not
// mining, logging errors only), by default ../daemon/vantorel_daemon next to the tool.
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/tests/daemon_process.hpp"

namespace vantorel::bench {

struct LocalDaemon {
  vantorel::testing::TempDir dir;
  std::uint16_t port = vantorel::testing::free_port();
  std::uint16_t p2p_port = vantorel::testing::free_port();
  std::optional<vantorel::testing::DaemonProcess> process;

  // Starts `path` (empty: the default next to argv0); false, with a message naming `tool`, when
  // its RPC port does not open.
  bool start(const char* tool, const char* argv0, std::string path) {
    if (path.empty()) path = (std::filesystem::absolute(argv0).parent_path().parent_path() / "daemon" / "vantorel_daemon").string();
    process.emplace(path,
                    std::vector<std::string>{"--bind", "127.0.0.1", "--rpc-port", std::to_string(port), "--p2p-port",
                                             std::to_string(p2p_port), "--db", dir.file("chain.mdb")},
                    std::map<std::string, std::optional<std::string>>{{"VANTOREL_LOG", "error"}});
    if (process->wait_for_port(port)) return true;
    std::fprintf(stderr, "%s: daemon %s did not start: %s\n", tool, path.c_str(), process->stderr_text().c_str());
    return false;
  }
};

}  // namespace vantorel::bench
