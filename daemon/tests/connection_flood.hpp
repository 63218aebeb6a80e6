#pragma once
// Hostile HTTP clients for the connection and body limits, over real loopback sockets: many
// connections that stay silent, or that each send a large body but for its last byte and then
// stall; what the server did with each; a prober that keeps asking GET /v1/chain/tip meanwhile;
// and a process's resident memory. Header-only; Linux. Used by the process tests and by
// bench/load_http_hold.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "daemon/tests/daemon_process.hpp"

namespace vantorel::testing {

// Resident memory of process `pid` in bytes, 0 when it cannot be read: all of it (VmRSS), or with
// `field` "RssAnon:" only its anonymous part (the heap, without the chain file's mapped pages).
inline std::uint64_t resident_bytes(pid_t pid, std::string_view field = "VmRSS:") {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  }
  return 0;
}

// Raises this process's own soft descriptor limit to its hard limit; returns the limit now.
inline std::uint64_t raise_own_descriptor_limit() {
  rlimit l{};
  ::getrlimit(RLIMIT_NOFILE, &l);
  l.rlim_cur = l.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &l);
  ::getrlimit(RLIMIT_NOFILE, &l);
  return l.rlim_cur;
}

class ConnectionFlood {
 public:
  struct Counts {
    std::size_t held = 0;     // open, no reply
    std::size_t refused = 0;  // answered (a 503 for a body over the budget)
    std::size_t closed = 0;   // closed by the server without a reply (over the connection limit)
    std::size_t failed = 0;   // could not connect
  };

  // `count` connections to 127.0.0.1:port. With `body_length` > 0 each sends a POST header for a
  // JSON body of that length, then `body_sent` bytes of the body (by default all but its last
  // byte); otherwise each stays silent.
  ConnectionFlood(std::uint16_t port, std::size_t count, std::uint64_t body_length = 0,
                  std::optional<std::uint64_t> body_sent = std::nullopt)
      : body_length_(body_length),
        body_sent_(body_length == 0 ? 0 : std::min(body_length - 1, body_sent.value_or(body_length - 1))) {
    const std::string header = "POST /v1/tx/submit HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                               "Content-Length: " + std::to_string(body_length) + "\r\n\r\n";
    conns_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      Conn c;
      c.fd = connect_loopback(port);
      if (c.fd >= 0) {
        ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
        if (body_length > 0) c.header = header;
      }
      conns_.push_back(std::move(c));
    }
  }
  ~ConnectionFlood() { close_all(); }
  ConnectionFlood(const ConnectionFlood&) = delete;
  ConnectionFlood& operator=(const ConnectionFlood&) = delete;

  // Sends what each connection has to send and watches for replies and closes, until every
  // connection has sent everything or was answered or closed, then for `settle` longer.
  void run(Clock::duration settle, Clock::duration limit = std::chrono::seconds(120)) {
    const auto deadline = Clock::now() + limit;
    std::optional<Clock::time_point> settled_at;
    static const std::string filler(256 * 1024, ' ');
    while (Clock::now() < deadline) {
      std::vector<pollfd> fds;
      std::vector<Conn*> of;
      bool sending = false;
      for (Conn& c : conns_) {
        if (c.fd < 0 || c.answered || c.closed) continue;
        const bool more = c.sent < c.header.size() + body_sent_;
        sending |= more;
        fds.push_back(pollfd{c.fd, static_cast<short>(POLLIN | (more ? POLLOUT : 0)), 0});
        of.push_back(&c);
      }
      if (!sending && !settled_at) settled_at = Clock::now() + settle;
      if (settled_at && Clock::now() >= *settled_at) return;
      if (fds.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        Conn& c = *of[i];
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          char buf[4096];
          const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
          if (n > 0) {
            c.answered = true;
          } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            c.closed = true;
          }
          continue;
        }
        if ((fds[i].revents & POLLOUT) && body_length_ > 0) {
          const std::uint64_t total = c.header.size() + body_sent_;
          while (c.sent < total) {
            const char* from = c.sent < c.header.size() ? c.header.data() + c.sent : filler.data();
            const std::uint64_t left_in_part =
                c.sent < c.header.size() ? c.header.size() - c.sent : std::min<std::uint64_t>(filler.size(), total - c.sent);
            const ssize_t n = ::send(c.fd, from, left_in_part, MSG_NOSIGNAL);
            if (n <= 0) {
              if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) c.closed = true;
              break;
            }
            c.sent += static_cast<std::uint64_t>(n);
          }
        }
      }
    }
  }

  Counts counts() const {
    Counts k;
    for (const Conn& c : conns_) {
      if (c.fd < 0) ++k.failed;
      else if (c.answered) ++k.refused;
      else if (c.closed) ++k.closed;
      else ++k.held;
    }
    return k;
  }

  void close_all() {
    for (Conn& c : conns_) {
      if (c.fd >= 0) ::close(c.fd);
      c.fd = -1;
    }
  }

 private:
  struct Conn {
    int fd = -1;
    std::string header;
    std::uint64_t sent = 0;
    bool answered = false;
    bool closed = false;
  };
  std::uint64_t body_length_;
  std::uint64_t body_sent_;
  std::vector<Conn> conns_;
};

// A request a prober sends, and the status it expects back.
struct Probe {
  std::string method = "GET";
  std::string target = "/v1/chain/tip";
  std::string body;  // sent as JSON when not empty
  int status = 200;
};

// Sends `probe` (by default GET /v1/chain/tip) every `period` on one kept-alive connection
// (opened at once) and, when `fresh` is set, on a new connection each time; records the slowest
// answer, the requests that got no answer with the expected status within `timeout`, and the
// largest resident memory of process `pid` seen meanwhile.
class TipProber {
 public:
  TipProber(std::uint16_t port, pid_t pid, bool fresh, Clock::duration period = std::chrono::milliseconds(100),
            Clock::duration timeout = std::chrono::seconds(10), Probe probe = {})
      : port_(port), pid_(pid), probe_(std::move(probe)), kept_(std::make_unique<HttpConnection>(port)) {
    thread_ = std::thread([this, fresh, period, timeout] {
      while (!stop_.load()) {
        if (!ask(*kept_, timeout)) kept_failures_.fetch_add(1);
        if (fresh) {
          try {
            HttpConnection c(port_);
            if (!ask(c, timeout)) fresh_failures_.fetch_add(1);
          } catch (const std::exception&) {
            fresh_failures_.fetch_add(1);
          }
        }
        max_rss_.store(std::max(max_rss_.load(), resident_bytes(pid_)));
        std::this_thread::sleep_for(period);
      }
    });
  }
  ~TipProber() { stop(); }

  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  std::size_t answered() const { return answered_.load(); }
  std::size_t failures() const { return kept_failures_.load() + fresh_failures_.load(); }
  std::size_t kept_failures() const { return kept_failures_.load(); }
  std::size_t fresh_failures() const { return fresh_failures_.load(); }
  Clock::duration slowest() const { return Clock::duration(slowest_.load()); }
  std::uint64_t max_rss() const { return max_rss_.load(); }

 private:
  bool ask(HttpConnection& c, Clock::duration timeout) {
    const auto t0 = Clock::now();
    const bool sent = probe_.body.empty()
                          ? c.send_request(probe_.method, probe_.target)
                          : c.send_request(probe_.method, probe_.target, probe_.body, {{"Content-Type", "application/json"}});
    const auto r = sent ? c.read_response(false, timeout) : std::nullopt;
    if (!r || r->status != probe_.status) return false;
    answered_.fetch_add(1);
    slowest_.store(std::max(slowest_.load(), (Clock::now() - t0).count()));
    return true;
  }

  std::uint16_t port_;
  pid_t pid_;
  Probe probe_;
  std::unique_ptr<HttpConnection> kept_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> answered_{0}, kept_failures_{0}, fresh_failures_{0};
  std::atomic<Clock::rep> slowest_{0};
  std::atomic<std::uint64_t> max_rss_{0};
  std::thread thread_;
};

}  // namespace vantorel::testing
