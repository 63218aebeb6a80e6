#pragma once
// A WebSocket client of GET /v1/ws on a plain loopback socket, for the process tests: it sends the
// upgrade, reads server frames (or never reads, to play a stalled client), sends masked client
// frames, and hangs up with a FIN or a reset; and signed tiered submissions, whose tx_accepted
// events tell when clients have subscribed. Header-only; Linux.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/tests/daemon_process.hpp"
#include "daemon/tests/tiered_fixture.hpp"
#include "protocol/hex.hpp"

namespace vantorel::testing {

inline constexpr std::string_view kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";  // RFC 6455, section 1.3

inline std::string upgrade_request(const std::vector<std::string>& header_lines, const std::string& start = "GET /v1/ws HTTP/1.1") {
  std::string r = start + "\r\nHost: 127.0.0.1\r\n";
  for (const auto& h : header_lines) r += h + "\r\n";
  return r + "\r\n";
}

inline const std::vector<std::string> kGoodHeaders = {"Connection: Upgrade", "Upgrade: websocket",
                                               "Sec-WebSocket-Key: " + std::string(kSampleKey),
                                               "Sec-WebSocket-Version: 13"};

struct Frame {
  int opcode = 0;
  std::string payload;
};

// A WebSocket client on a plain socket: it sends the upgrade, then reads server frames.
class WsClient {
 public:
  // receive_buffer > 0 shrinks the socket's receive buffer before connecting.
  explicit WsClient(std::uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect failed");
  }
  ~WsClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Waits until the connection is reset (POLLHUP or POLLERR), without reading from it.
  bool reset_within(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      pollfd p{fd_, POLLRDHUP, 0};
      if (::poll(&p, 1, 100) > 0 && (p.revents & (POLLHUP | POLLERR))) return true;
    }
    return false;
  }

  // Closes the connection: with a FIN, or with a reset (SO_LINGER of zero) when `reset` is set.
  void hang_up(bool reset) {
    if (reset) {
      const linger l{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd_);
    fd_ = -1;
  }

  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Sends the upgrade and returns the reply head (up to and including the blank line).
  std::string upgrade(const std::vector<std::string>& headers = kGoodHeaders) {
    send(upgrade_request(headers));
    const auto deadline = Clock::now() + 10s;
    while (buffer_.find("\r\n\r\n") == std::string::npos)
      if (!fill(deadline)) return buffer_;
    const std::size_t end = buffer_.find("\r\n\r\n") + 4;
    std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end);
    return head;
  }

  enum class Read { frame, closed, timeout };
  Read read_frame(Frame& f, Clock::duration timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (buffer_.size() >= 2) {
        const auto b1 = static_cast<std::uint8_t>(buffer_[1]);
        std::size_t header = 2;
        std::uint64_t length = b1 & 0x7F;
        if (length == 126) header = 4;
        if (length == 127) header = 10;
        if (buffer_.size() >= header) {
          if (header > 2) {
            length = 0;
            for (std::size_t i = 2; i < header; ++i) length = (length << 8) | static_cast<std::uint8_t>(buffer_[i]);
          }
          if (buffer_.size() >= header + length) {
            f.opcode = static_cast<std::uint8_t>(buffer_[0]);
            f.payload = buffer_.substr(header, length);
            buffer_.erase(0, header + length);
            return Read::frame;
          }
        }
      }
      const int got = fill_status(deadline);
      if (got == 0) return Read::closed;
      if (got < 0) return Read::timeout;
    }
  }

 private:
  bool fill(Clock::time_point deadline) { return fill_status(deadline) > 0; }
  // 1: bytes read; 0: end of stream or reset; -1: deadline.
  int fill_status(Clock::time_point deadline) {
    pollfd p{fd_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return -1;
    char buf[16384];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return 0;
    buffer_.append(buf, static_cast<std::size_t>(n));
    return 1;
  }

  int fd_ = -1;
  std::string buffer_;
};

// A masked client frame (FIN set) with a payload under 126 bytes.
inline std::string client_frame(std::uint8_t opcode, std::string_view payload) {
  std::string f;
  f += static_cast<char>(0x80 | opcode);
  f += static_cast<char>(0x80 | payload.size());
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  f.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

inline std::string tx_accepted_json(const std::string& hash, std::uint64_t fee) {
  return "{\"event\":\"tx_accepted\",\"data\":{\"tx_hash\":\"" + hash + "\",\"fee\":" + std::to_string(fee) + "}}";
}

// A signed tiered submission (accepted each time it is sent) and the event it produces.
struct Tiered {
  explicit Tiered(std::uint64_t seed, std::uint64_t fee) {
    const tiered_fixture::TieredParams p{.seed = seed, .fee = fee};
    body = tiered_fixture::object_body(tiered_fixture::request_for(p));
    event = tx_accepted_json(hex::encode(tiered_fixture::inputs_for(p).statement_hash()), fee);
  }
  std::string body;
  std::string event;
};

inline bool submit(HttpConnection& c, const Tiered& t) {
  const auto r = c.request("POST", "/v1/tx/tiered/submit", t.body, {{"Content-Type", "application/json"}});
  return r && r->status == 200;
}

// Sends `probe` until every client has received it once (a client subscribes just after its
// 101 reply, so a probe sent too early is not delivered to it). False when a submission fails, a
// client receives another frame, or one never receives the probe.
inline bool wait_subscribed(std::uint16_t port, const Tiered& probe, const std::vector<WsClient*>& clients) {
  HttpConnection http(port);
  std::vector<bool> got(clients.size(), false);
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!submit(http, probe)) return false;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Frame f;
      while (!got[i] && clients[i]->read_frame(f, 200ms) == WsClient::Read::frame) {
        if (f.payload != probe.event) return false;
        got[i] = true;
      }
    }
    if (std::all_of(got.begin(), got.end(), [](bool b) { return b; })) return true;
  }
  return false;
}

}  // namespace vantorel::testing
