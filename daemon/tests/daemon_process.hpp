#pragma once
// Test harness for running the real daemon: a temporary directory, free loopback ports, the
// program started with chosen arguments and environment (its standard output and error
// captured), waiting for its RPC port or a log line, signals, and the exit status; plus a tiny
// blocking HTTP/1.1 client over real sockets. Header-only; POSIX (Linux for
// wait_until_read_by_server).
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "storage/tests/store_test_util.hpp"  // TempDir

extern char** environ;

namespace vantorel::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A loopback TCP port that was free a moment ago (the system picks it).
inline std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind to port 0 failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A connected socket to 127.0.0.1:port, or -1.
inline int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;

  // The first header of that (lower-case) name, or nothing.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return std::nullopt;
  }
};

// One HTTP/1.1 client connection with blocking reads and a deadline per call.
class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port) : fd_(connect_loopback(port)) {
    if (fd_ < 0) throw std::runtime_error("connect failed");
  }
  ~HttpConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Writes all bytes; false when the connection refused them.
  bool send_raw(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Sends one request with Host and (when a body or content type is given) Content-Length.
  bool send_request(const std::string& method, const std::string& target, const std::string& body = "",
                    const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
    if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n";
    return send_raw(req) && send_raw(body);
  }

  // Reads one response; `head` for a reply to HEAD (no body whatever Content-Length says).
  // Nothing when the connection closed or the deadline passed first, and nothing for a final
  // reply (status 200 or above) that is not framed by Content-Length: the daemon sends every
  // such reply with one, never chunked.
  std::optional<HttpResponse> read_response(bool head = false, Clock::duration timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(deadline)) return std::nullopt;
    }
    HttpResponse r;
    const std::string head_text = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    std::size_t line_end = head_text.find("\r\n");
    const std::string status_line = head_text.substr(0, line_end);
    if (status_line.size() < 12) return std::nullopt;
    r.status = std::stoi(status_line.substr(9, 3));
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      line_end = head_text.find("\r\n", start);
      const std::string line = head_text.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(std::move(name), std::move(value));
    }
    if (r.status == 100) return read_response(head, timeout);
    std::size_t length = 0;
    if (const auto cl = r.header("content-length")) {
      length = std::stoul(*cl);
    } else if (r.status >= 200) {
      return std::nullopt;
    }
    if (r.header("transfer-encoding")) return std::nullopt;
    if (head) length = 0;
    while (buffer_.size() < length) {
      if (!fill(deadline)) return std::nullopt;
    }
    r.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return r;
  }

  // Reads one interim (1xx) response head, such as "100 Continue", and gives its status; nothing
  // when the deadline passes first or the next response is not an interim one (then it stays
  // unread).
  std::optional<int> read_interim_status(Clock::duration timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(deadline)) return std::nullopt;
    }
    if (buffer_.size() < 12 || buffer_.compare(0, 9, "HTTP/1.1 ") != 0 || buffer_[9] != '1') return std::nullopt;
    const int status = std::stoi(buffer_.substr(9, 3));
    buffer_.erase(0, end + 4);
    return status;
  }

  std::optional<HttpResponse> request(const std::string& method, const std::string& target,
                                      const std::string& body = "",
                                      const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    if (!send_request(method, target, body, headers)) return std::nullopt;
    return read_response(method == "HEAD");
  }

  // True when the server closes the connection (end of stream or reset) within the time.
  bool closed_by_peer(Clock::duration timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // True once the server has read every byte sent on this connection so far (all of it
  // acknowledged, and nothing left unread in the server's socket), within the time. A test that
  // needs the server to be inside a request, not waiting for one, waits for this instead of
  // sleeping. Linux only (SIOCOUTQ and /proc/net/tcp); IPv4 loopback connections.
  bool wait_until_read_by_server(Clock::duration timeout = 10s) const {
    sockaddr_in local{}, remote{};
    socklen_t len = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) return false;
    len = sizeof remote;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&remote), &len) != 0) return false;
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      int unacked = -1;
      if (::ioctl(fd_, SIOCOUTQ, &unacked) == 0 && unacked == 0 &&
          server_unread(ntohs(remote.sin_port), ntohs(local.sin_port)) == 0) {
        return true;
      }
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  int fd() const { return fd_; }

  // Bytes already received past the last response read (for example after a 101 reply).
  std::string take_buffered() { return std::exchange(buffer_, {}); }

 private:
  // Bytes not yet read by the application from the socket 127.0.0.1:server_port whose peer is
  // 127.0.0.1:client_port (the rx_queue column of /proc/net/tcp); -1 when there is no such socket.
  static long server_unread(std::uint16_t server_port, std::uint16_t client_port) {
    char want[64];
    std::snprintf(want, sizeof want, "0100007F:%04X 0100007F:%04X 01 ", server_port, client_port);
    FILE* f = std::fopen("/proc/net/tcp", "r");
    if (!f) return -1;
    long unread = -1;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
      const char* at = std::strstr(line, want);
      if (!at) continue;
      const char* queues = at + std::strlen(want);  // "tx_queue:rx_queue"
      const char* colon = std::strchr(queues, ':');
      if (colon) unread = std::strtol(colon + 1, nullptr, 16);
      break;
    }
    std::fclose(f);
    return unread;
  }

  bool fill(Clock::time_point deadline) {
    pollfd p{fd_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[16384];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string buffer_;
};

// One request on a fresh connection.
inline std::optional<HttpResponse> http_request(std::uint16_t port, const std::string& method, const std::string& target,
                                                const std::string& body = "",
                                                const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  HttpConnection c(port);
  return c.request(method, target, body, headers);
}

struct ExitStatus {
  bool exited = false;  // ended by exit(); otherwise by a signal
  int code = 0;         // exit code, or the signal number
};

// The daemon (or any program) running as a child process.
// How a child is set up between fork and exec, beyond arguments, environment and directory.
struct ChildSetup {
  int stdin_fd = -1;                           // standard input (the caller keeps and closes it)
  std::vector<std::pair<int, rlimit>> limits;  // resource limits (resource, limit)
  bool own_process_group = false;              // a process group of its own (see below)

  static ChildSetup reading(int fd) {
    ChildSetup s;
    s.stdin_fd = fd;
    return s;
  }
  static ChildSetup limited(std::vector<std::pair<int, rlimit>> l) {
    ChildSetup s;
    s.limits = std::move(l);
    return s;
  }
};

class DaemonProcess {
 public:
  // Starts `program` with `args` (without the program path) and the current environment
  // changed by `env` (a value of nullopt removes the variable), in `cwd` when given, set up as
  // `setup` says. A child in a process group of its own has its parent, the test, in another
  // group of the session, so a stop signal stops it even when the test runs in an orphaned
  // process group (as under a CI runner), where the kernel discards stop signals.
  DaemonProcess(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::optional<std::string>>& env = {}, const std::string& cwd = "",
                const ChildSetup& setup = {}) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Everything the child needs is prepared before fork: it only redirects and executes.
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      if (!env.contains(name)) env_text.push_back(entry);
    }
    for (const auto& [k, v] : env)
      if (v) env_text.push_back(k + "=" + *v);
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      if (setup.stdin_fd >= 0) ::dup2(setup.stdin_fd, STDIN_FILENO);
      if (setup.own_process_group && ::setpgid(0, 0) != 0) ::_exit(124);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
      for (const auto& [resource, limit] : setup.limits) {
        if (::setrlimit(static_cast<__rlimit_resource_t>(resource), &limit) != 0) ::_exit(125);
      }
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_reader_ = std::thread([this, fd = out[0]] { pump(fd, stdout_); });
    err_reader_ = std::thread([this, fd = err[0]] { pump(fd, stderr_); });
  }

  ~DaemonProcess() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      wait_exit(10s);
    }
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
  }
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // Waits until a connection to the port succeeds; false when the process ended or time ran out.
  bool wait_for_port(std::uint16_t port, Clock::duration timeout = 20s) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (poll_exit()) return false;
      const int fd = connect_loopback(port);
      if (fd >= 0) {
        ::close(fd);
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Waits until standard output holds `text`.
  bool wait_for_output(const std::string& text, Clock::duration timeout = 20s) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (stdout_text().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  void interrupt() const { ::kill(pid_, SIGINT); }
  void send_signal(int sig) const { ::kill(pid_, sig); }
  void kill_now() const { ::kill(pid_, SIGKILL); }

  // The exit status, or nothing when the process is still running at the deadline.
  std::optional<ExitStatus> wait_exit(Clock::duration timeout = 20s) {
    const auto deadline = Clock::now() + timeout;
    while (!poll_exit() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    if (status_) {
      // The pipes reach end of file once the process is gone; let the readers finish.
      if (out_reader_.joinable()) out_reader_.join();
      if (err_reader_.joinable()) err_reader_.join();
    }
    return status_;
  }

  std::string stdout_text() const {
    std::lock_guard lock(mutex_);
    return stdout_;
  }
  std::string stderr_text() const {
    std::lock_guard lock(mutex_);
    return stderr_;
  }
  // Standard output split into lines (without their line feeds).
  std::vector<std::string> stdout_lines() const {
    std::vector<std::string> lines;
    const std::string text = stdout_text();
    std::size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
      lines.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
    return lines;
  }

  pid_t pid() const { return pid_; }

 private:
  bool poll_exit() {
    if (status_) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(st) ? ExitStatus{true, WEXITSTATUS(st)} : ExitStatus{false, WTERMSIG(st)};
    return true;
  }

  void pump(int fd, std::string& sink) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
      std::lock_guard lock(mutex_);
      sink.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  mutable std::mutex mutex_;
  std::string stdout_, stderr_;
  std::thread out_reader_, err_reader_;
};

}  // namespace vantorel::testing
