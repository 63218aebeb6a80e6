#pragma once
// A loopback TCP proxy for P2P tests: every connection made to it is forwarded, byte for byte,
// to a target port, while the frames passing each way are recorded (kind, and the decoded
// message when it is small). Lets a test count connections and see what two daemons say to each
// other. Header-only; POSIX; one thread per direction of each connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "node/p2p_message.hpp"

namespace vantorel::testing {

class FrameProxy {
 public:
  struct Frame {
    std::size_t connection;  // 0 for the first connection accepted
    bool to_target;          // from the connecting side towards the target
    std::string kind;        // the message's JSON tag ("Hello", "GetBlocks", ...)
    std::optional<P2pMessage> message;  // decoded when the body is at most kDecodeLimit bytes
    std::size_t body_length = 0;
  };
  static constexpr std::size_t kDecodeLimit = 64 * 1024;

  explicit FrameProxy(std::uint16_t target_port) : target_port_(target_port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
      throw std::runtime_error("proxy listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~FrameProxy() {
    stop_ = true;
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : pumps_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listen_fd_);
  }
  FrameProxy(const FrameProxy&) = delete;
  FrameProxy& operator=(const FrameProxy&) = delete;

  std::uint16_t port() const { return port_; }
  std::size_t connections() const { return connections_.load(); }
  std::vector<Frame> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::size_t count(const std::string& kind, std::optional<bool> to_target = std::nullopt) const {
    std::size_t n = 0;
    for (const Frame& f : frames())
      if (f.kind == kind && (!to_target || f.to_target == *to_target)) ++n;
    return n;
  }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
  }

  void accept_loop() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int in = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (in < 0) continue;
      const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in target = loopback(target_port_);
      if (::connect(out, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(in);
        ::close(out);
        continue;
      }
      const std::size_t id = connections_.fetch_add(1);
      std::lock_guard lock(mutex_);
      fds_.push_back(in);
      fds_.push_back(out);
      pumps_.emplace_back([this, in, out, id] { pump(in, out, id, true); });
      pumps_.emplace_back([this, in, out, id] { pump(out, in, id, false); });
    }
  }

  // Forwards from -> to until either side ends, recording each whole frame.
  void pump(int from, int to, std::size_t id, bool to_target) {
    Bytes pending;  // the current frame's header, then (up to kDecodeLimit) its body
    std::size_t body_left = 0, body_length = 0;
    bool in_body = false;
    std::uint8_t buf[65536];
    for (bool open = true; open;) {
      const ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0) break;
      std::size_t done = 0;
      while (open && done < static_cast<std::size_t>(n)) {
        const ssize_t w = ::send(to, buf + done, static_cast<std::size_t>(n) - done, MSG_NOSIGNAL);
        open = w > 0;
        if (open) done += static_cast<std::size_t>(w);
      }
      for (ssize_t i = 0; i < n; ++i) {
        const std::uint8_t byte = buf[i];
        if (!in_body) {
          pending.push_back(byte);
          if (pending.size() == FRAME_HEADER_SIZE) {
            body_length = std::size_t{pending[0]} << 24 | std::size_t{pending[1]} << 16 |
                          std::size_t{pending[2]} << 8 | std::size_t{pending[3]};
            body_left = body_length;
            pending.clear();
            in_body = true;
          }
        } else {
          if (pending.size() < kDecodeLimit) pending.push_back(byte);
          --body_left;
        }
        if (in_body && body_left == 0) {
          record(id, to_target, pending, body_length);
          pending.clear();
          in_body = false;
        }
      }
    }
    ::shutdown(to, SHUT_WR);
  }

  void record(std::size_t id, bool to_target, const Bytes& body_start, std::size_t body_length) {
    Frame f{id, to_target, "", std::nullopt, body_length};
    // The tag sits between the first pair of quotation marks: {"Tag":{...}}
    const std::string head(body_start.begin(), body_start.begin() + std::min<std::size_t>(body_start.size(), 64));
    const auto open = head.find('"');
    const auto close = open == std::string::npos ? open : head.find('"', open + 1);
    if (close != std::string::npos) f.kind = head.substr(open + 1, close - open - 1);
    if (body_length <= kDecodeLimit) {
      auto decoded = decode_message(body_start);
      if (auto* m = std::get_if<P2pMessage>(&decoded)) f.message = std::move(*m);
    }
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(f));
  }

  std::uint16_t target_port_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::vector<Frame> frames_;
  std::vector<int> fds_;
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
};

}  // namespace vantorel::testing
