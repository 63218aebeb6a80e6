#pragma once
// For the load tools: the daemon started on free loopback ports over a temporary database (not
// mining, logging errors only), by default ../daemon/vantorel_daemon next to the tool, and why it
// did not start when it does not.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/tests/daemon_process.hpp"

namespace vantorel::bench {

// The node program the load tools start by default: ../daemon/vantorel_daemon from the tool's
// own directory (where one build puts both).
inline std::string daemon_next_to(const char* argv0) {
  return (std::filesystem::absolute(argv0).parent_path().parent_path() / "daemon" / "vantorel_daemon").string();
}

// Why a daemon is not usable: nothing when `path` is an executable file, else a sentence saying
// what to do.
inline std::optional<std::string> missing_program(const std::string& path) {
  if (::access(path.c_str(), X_OK) == 0 && !std::filesystem::is_directory(path)) return std::nullopt;
  return "no program at " + path + " (build it with `make build`, or name it with --daemon PATH)";
}

// Why `process` (started from `path`) has no open RPC port: its exit status and standard error,
// or that it is still running.
inline std::string start_failure(vantorel::testing::DaemonProcess& process) {
  const auto status = process.wait_exit(std::chrono::seconds(0));
  if (!status) return "it runs, but its RPC port did not open in time";
  std::string why = status->exited ? "exited with status " + std::to_string(status->code)
                                   : "ended by signal " + std::to_string(status->code);
  std::string err = process.stderr_text();
  while (!err.empty() && err.back() == '\n') err.pop_back();
  return err.empty() ? why + " and wrote nothing on standard error" : why + ": " + err;
}

struct LocalDaemon {
  vantorel::testing::TempDir dir;
  std::uint16_t port = vantorel::testing::free_port();
  std::uint16_t p2p_port = vantorel::testing::free_port();
  std::optional<vantorel::testing::DaemonProcess> process;

  // Starts `path` (empty: the default next to argv0); false, with a message naming `tool` and
  // the reason, when the program is missing or its RPC port does not open.
  bool start(const char* tool, const char* argv0, std::string path) {
    if (path.empty()) path = daemon_next_to(argv0);
    if (const auto missing = missing_program(path)) {
      std::fprintf(stderr, "%s: cannot start the daemon: %s\n", tool, missing->c_str());
      return false;
    }
    process.emplace(path,
                    std::vector<std::string>{"--bind", "127.0.0.1", "--rpc-port", std::to_string(port), "--p2p-port",
                                             std::to_string(p2p_port), "--db", dir.file("chain.mdb")},
                    std::map<std::string, std::optional<std::string>>{{"VANTOREL_LOG", "error"}});
    if (process->wait_for_port(port)) return true;
    std::fprintf(stderr, "%s: daemon %s did not start: %s\n", tool, path.c_str(), start_failure(*process).c_str());
    return false;
  }
};

}  // namespace vantorel::bench
