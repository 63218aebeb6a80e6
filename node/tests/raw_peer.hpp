#pragma once
// A hand-driven peer for tests: a blocking loopback TCP socket that writes and reads whole P2P
// frames, with a deadline on every read. Header-only; POSIX.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "node/p2p_message.hpp"

namespace vantorel::testing {

// Waits (bounded) until `condition` holds; its last answer.
template <class F>
bool eventually(F condition, std::chrono::steady_clock::duration timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// A loopback port held by the test: bound but not listening (connections to it are refused)
// until listen(); then each connection attempt can be taken and hung up on at once.
class HeldPort {
 public:
  HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("bind failed");
    port_ = ntohs(addr.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  std::uint16_t port() const { return port_; }
  std::string text() const { return "127.0.0.1:" + std::to_string(port_); }
  bool listen() { return ::listen(fd_, 8) == 0; }

  // The arrival times of the next `count` connection attempts, each accepted and closed at once;
  // fewer when one does not come within `timeout`.
  std::vector<std::chrono::steady_clock::time_point> hang_up_on(std::size_t count,
                                                                std::chrono::steady_clock::duration timeout) {
    std::vector<std::chrono::steady_clock::time_point> times;
    while (times.size() < count) {
      pollfd p{fd_, POLLIN, 0};
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
      if (::poll(&p, 1, static_cast<int>(ms)) <= 0) break;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) break;
      times.push_back(std::chrono::steady_clock::now());
      ::close(c);
    }
    return times;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

class RawPeer {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to 127.0.0.1:port; throws when the connection is refused.
  explicit RawPeer(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("connect failed");
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RawPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  // Our address as the node keys it: "127.0.0.1:<port>".
  std::string local_text() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  }

  bool send_bytes(ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool send(const P2pMessage& message) {
    const auto frame = encode_frame(message);
    return std::holds_alternative<Bytes>(frame) && send_bytes(std::get<Bytes>(frame));
  }
  // Our Hello with the given tip (and, for the refusal cases, version and magic).
  bool hello(std::uint64_t tip_height, std::uint32_t version = PROTOCOL_VERSION,
             std::array<std::uint8_t, 4> magic = P2P_MAGIC) {
    return send(Hello{version, magic, "raw-test-peer", tip_height, Hash32{}});
  }

  // The next whole message, or nothing when the connection ended or the deadline passed.
  std::optional<P2pMessage> read(Clock::duration timeout = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + timeout;
    Bytes header(FRAME_HEADER_SIZE);
    if (!fill(header, deadline)) return std::nullopt;
    const std::size_t length = std::size_t{header[0]} << 24 | std::size_t{header[1]} << 16 |
                               std::size_t{header[2]} << 8 | std::size_t{header[3]};
    Bytes body(length);
    if (!fill(body, deadline)) return std::nullopt;
    auto decoded = decode_message(body);
    if (!std::holds_alternative<P2pMessage>(decoded)) return std::nullopt;
    return std::get<P2pMessage>(std::move(decoded));
  }
  // The next message that is not a Hello (the node's greeting comes first).
  std::optional<P2pMessage> read_after_hello(Clock::duration timeout = std::chrono::seconds(20)) {
    auto m = read(timeout);
    while (m && std::holds_alternative<Hello>(*m)) m = read(timeout);
    return m;
  }

  // True when the node closes the connection within the time; what it sends meanwhile is
  // read and dropped (counted in `bytes_seen`).
  bool closed_by_node(Clock::duration timeout = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (!wait_readable(deadline)) return false;
      std::uint8_t buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      bytes_seen += static_cast<std::size_t>(n);
    }
  }

  int fd() const { return fd_; }
  std::size_t bytes_seen = 0;

 private:
  bool wait_readable(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(left)) > 0;
  }
  bool fill(Bytes& out, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < out.size()) {
      if (!wait_readable(deadline)) return false;
      const ssize_t n = ::recv(fd_, out.data() + done, out.size() - done, 0);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_;
};

}  // namespace vantorel::testing
