#pragma once
// Test harness for the wallet: runs vantorel_cli to completion with given arguments, standard
// input and environment (through the daemon tests' process harness), and a one-shot fake daemon
// on a free loopback port that records the request bytes and answers with a canned reply.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "daemon/tests/daemon_process.hpp"

namespace vantorel::testing {

using Env = std::map<std::string, std::optional<std::string>>;

struct CliRun {
  ExitStatus status;
  std::string out, err;
  bool ok() const { return status.exited && status.code == 0; }
};

// The password variable is removed unless `env` sets it.
inline CliRun run_cli(const std::vector<std::string>& args, const std::string& input = "", Env env = {},
                      const std::string& cwd = "") {
  if (!env.contains("VANTOREL_WALLET_PASSWORD")) env["VANTOREL_WALLET_PASSWORD"] = std::nullopt;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::size_t done = 0;
  while (done < input.size()) {
    const ssize_t n = ::write(fds[1], input.data() + done, input.size() - done);
    if (n <= 0) throw std::runtime_error("stdin text too long for a pipe");
    done += static_cast<std::size_t>(n);
  }
  ::close(fds[1]);
  CliRun run;
  {
    DaemonProcess p(VANTOREL_CLI_PATH, args, env, cwd, ChildSetup::reading(fds[0]));
    ::close(fds[0]);
    const auto status = p.wait_exit(120s);
    if (!status) throw std::runtime_error("vantorel_cli did not end");
    run.status = *status;
    run.out = p.stdout_text();
    run.err = p.stderr_text();
  }
  return run;
}

// What the fake daemon does after reading a request: write its reply and close; write nothing
// and keep the connection open, reading, until it is destroyed; or write its reply and then
// 1 MiB chunks of "x" without end, until the client goes or it is destroyed.
enum class FakeMode { Reply, Stall, Endless };

// Accepts connections on a free loopback port, one at a time. For each it reads the request
// (headers and the Content-Length body), records it and answers as its mode says.
class FakeDaemon {
 public:
  explicit FakeDaemon(std::string reply, FakeMode mode = FakeMode::Reply) : reply_(std::move(reply)), mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
      throw std::runtime_error("fake daemon: bind failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDaemon() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The requests received so far, each as its bytes.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Waits for fd to become readable (or writable), checking the stop flag; false when stopping.
  bool wait_ready(int fd, short events) {
    while (!stop_) {
      pollfd p{fd, events, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  bool wait_readable(int fd) { return wait_ready(fd, POLLIN); }

  // Writes all of `bytes`; false when the client went or the server is stopping.
  bool send_all(int c, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (!wait_ready(c, POLLOUT)) return false;
      const ssize_t n = ::send(c, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve() {
    while (wait_readable(fd_)) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string request;
      char buf[4096];
      while (!complete(request) && wait_readable(c)) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      if (mode_ == FakeMode::Stall) {
        while (wait_readable(c)) {
          if (::recv(c, buf, sizeof buf, 0) <= 0) break;
        }
      } else if (send_all(c, reply_) && mode_ == FakeMode::Endless) {
        const std::string chunk(std::size_t{1} << 20, 'x');
        while (send_all(c, chunk)) {
        }
      }
      ::close(c);
    }
  }

  static bool complete(const std::string& request) {
    const std::size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const std::size_t cl = request.find("Content-Length: ");
    if (cl == std::string::npos || cl > end) return true;
    return request.size() >= end + 4 + std::stoul(request.substr(cl + 16));
  }

  std::string reply_;
  FakeMode mode_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace vantorel::testing
