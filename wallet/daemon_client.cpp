/*
 * Performs one HTTP exchange per call: the URL is split into host, port and path, a request text
 * is built, and exchange then connects, sends, reads, checks UTF-8 and judges the status line,
 * stopping at the first failure. connect_to, send_all and read_to_end return an empty string for
 * success and the reason otherwise, which exchange turns into an HttpResult. Sockets are
 * non-blocking, so waiting on them is done in poll against steady_clock deadlines; name resolution
 * is outside these limits. A reply ends when the peer closes, which is why both request texts ask
 * for "Connection: close".
 */
#include "wallet/daemon_client.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "protocol/utf8.hpp"

namespace vantorel::wallet {
namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int code) { return std::system_category().message(code); }

// Whole seconds when the limit divides evenly, milliseconds otherwise: 10,000 gives "10 s" and
// 1,500 gives "1500 ms".
std::string seconds_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
  return std::to_string(ms.count()) + " ms";
}

// The time left as a poll argument. It is never negative, because poll takes a negative timeout as
// waiting for ever, and the cap keeps it within an int. Part milliseconds are dropped, so 0.7 ms
// left gives 0.
int poll_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1'000'000));
}

// Owns one descriptor, with -1 for none. A move leaves -1 behind, and declaring the moves removes
// copying, so two objects do not close the same descriptor.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket& operator=(Socket&& o) noexcept {
    // Without this test a self-move would close the descriptor and leave -1.
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Socket() { reset(); }
  int fd() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Connects to one resolved address within the time; 0 or an errno value (ETIMEDOUT on time out).
int connect_one(const addrinfo& ai, std::chrono::milliseconds timeout, Socket& out) {
  // Non-blocking from the start, so connect reports EINPROGRESS and the wait below is bounded by
  // our timeout rather than the system's.
  Socket s(::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol));
  if (s.fd() < 0) return errno;
  if (::connect(s.fd(), ai.ai_addr, ai.ai_addrlen) != 0) {
    // The return value is taken before s closes its descriptor on the way out, so close cannot
    // change the errno reported.
    if (errno != EINPROGRESS) return errno;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      pollfd p{s.fd(), POLLOUT, 0};
      const int n = ::poll(&p, 1, poll_ms(deadline));
      // The deadline is fixed, so a wait resumed after a signal gets only the time still left.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return ETIMEDOUT;
      break;
    }
    // Being writable only says that the attempt has ended. SO_ERROR says how: 0 when connected,
    // otherwise an errno value such as ECONNREFUSED.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    if (err != 0) return err;
  }
  out = std::move(s);
  return 0;
}

// Connects to host:port, trying each resolved address in turn; "" or the failure's reason.
std::string connect_to(const DaemonUrl& url, const ClientLimits& limits, Socket& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(url.port);
  const int rc = ::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found);
  if (rc == EAI_NONAME || rc == EAI_NODATA || (rc == 0 && found == nullptr)) return "could not resolve to any addresses";
  // For this code alone the real reason is in errno, so it must be read before another call.
  if (rc == EAI_SYSTEM) return errno_text(errno);
  if (rc != 0) return ::gai_strerror(rc);
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);
  int last = 0;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    // Each address gets the full timeout: three silent addresses take about 30 s at the default of
    // 10 s. If all fail, only the last one's error is reported.
    last = connect_one(*ai, limits.connect_timeout, out);
    if (last == 0) return "";
  }
  if (last == ETIMEDOUT) return "connection timed out after " + seconds_text(limits.connect_timeout);
  return errno_text(last);
}

// "" or the failure's text.
std::string send_all(const Socket& s, std::string_view bytes, const ClientLimits& limits) {
  // Counted separately from the deadline that read_to_end sets for the reply.
  const auto deadline = Clock::now() + limits.reply_total_timeout;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // With MSG_NOSIGNAL a connection closed by the peer gives EPIPE here instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(s.fd(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{s.fd(), POLLOUT, 0};
      const int ready = ::poll(&p, 1, std::min(poll_ms(deadline), static_cast<int>(limits.reply_idle_timeout.count())));
      if (ready < 0 && errno != EINTR) return errno_text(errno);
      if (ready == 0) return "timed out sending the request to the daemon";
      continue;
    }
    // A return of 0 sets no errno, so EPIPE is reported in its place.
    return errno_text(n < 0 ? errno : EPIPE);
  }
  return "";
}

// Reads until the peer closes, at most limits.max_reply_bytes; "" or the failure's text.
std::string read_to_end(const Socket& s, const ClientLimits& limits, std::string& reply) {
  const auto total_deadline = Clock::now() + limits.reply_total_timeout;
  auto idle_deadline = Clock::now() + limits.reply_idle_timeout;
  char buf[16384];
  for (;;) {
    // The idle deadline moves on with each piece received, the total one stays. At the defaults a
    // daemon sending one byte every 20 s never meets the 30 s idle limit but is cut off at 120 s.
    const auto deadline = std::min(idle_deadline, total_deadline);
    if (Clock::now() >= deadline) {
      if (total_deadline <= idle_deadline) {
        return "timed out waiting for the daemon's reply (" + seconds_text(limits.reply_total_timeout) + " in all)";
      }
      return "timed out waiting for the daemon's reply (no data for " + seconds_text(limits.reply_idle_timeout) + ")";
    }
    pollfd p{s.fd(), POLLIN, 0};
    // The extra millisecond makes up for poll_ms rounding down; with 0.4 ms left it gives 0, and
    // the loop would spin until the deadline.
    const int ready = ::poll(&p, 1, poll_ms(deadline) + 1);
    if (ready < 0 && errno != EINTR) return errno_text(errno);
    // A time out or a signal goes back to the clock check at the top, which decides whether to
    // give up.
    if (ready <= 0) continue;
    const ssize_t n = ::recv(s.fd(), buf, sizeof buf, 0);
    if (n == 0) return "";
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return errno_text(errno);
    }
    // The reply never grows past the limit, so the subtraction cannot wrap. A reply of exactly the
    // limit is accepted; one byte more fails before it is appended.
    if (static_cast<std::size_t>(n) > limits.max_reply_bytes - reply.size()) {
      return "the daemon's reply is larger than " + std::to_string(limits.max_reply_bytes) + " bytes";
    }
    reply.append(buf, static_cast<std::size_t>(n));
    idle_deadline = Clock::now() + limits.reply_idle_timeout;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The status line's code and what follows the version ("404 Not Found"), when the reply begins
// with "HTTP/<digits>.<digits> <3 digits>" and then a blank, a line end or its end.
struct StatusLine {
  int code = 0;
  // A view into the reply, valid only as long as that text is.
  std::string_view text;
};

std::optional<StatusLine> status_line(std::string_view reply) {
  const std::string_view line = reply.substr(0, reply.find("\r\n"));
  constexpr std::string_view kPrefix = "HTTP/";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  std::size_t i = kPrefix.size();
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < line.size() && is_digit(line[i])) ++i;
    return i > from;
  };
  // Each test moves i past what it matched, and the bounds check must come before line[i++]. For
  // "HTTP/1.1 404 Not Found" i goes from 5 to 6, 7 and 8, then to 9 after the blank, leaving "404
  // Not Found".
  if (!digits() || i >= line.size() || line[i++] != '.' || !digits()) return std::nullopt;
  if (i >= line.size() || line[i++] != ' ') return std::nullopt;
  const std::string_view rest = line.substr(i);
  if (rest.size() < 3 || !is_digit(rest[0]) || !is_digit(rest[1]) || !is_digit(rest[2])) return std::nullopt;
  if (rest.size() > 3 && rest[3] != ' ') return std::nullopt;
  return StatusLine{(rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0'), rest};
}

// A reply that did not say 2xx is a failure, whatever its body.
HttpResult reply_result(std::string_view reply) {
  const auto status = status_line(reply);
  if (!status) return {false, "the daemon's reply has no HTTP status line: " + std::string(reply)};
  std::string body = extract_http_body(reply);
  // Integer division gives 2 for 200 to 299. A 301 gives 3, so a redirect is a failure and is not
  // followed.
  if (status->code / 100 == 2) return {true, std::move(body)};
  std::string text = "the daemon answered " + std::string(status->text);
  if (!body.empty()) text += ": " + body;
  return {false, std::move(text)};
}

HttpResult exchange(const DaemonUrl& url, const std::string& request, const ClientLimits& limits) {
  Socket s;
  if (std::string why = connect_to(url, limits, s); !why.empty()) {
    return {false, "Connection to daemon failed: " + why};
  }
  if (std::string why = send_all(s, request, limits); !why.empty()) return {false, why};
  std::string reply;
  if (std::string why = read_to_end(s, limits, reply); !why.empty()) return {false, why};
  // Checked once the whole reply is in, headers included, so a character split between two reads
  // is not taken for a bad one.
  if (!utf8::valid(reply)) return {false, "stream did not contain valid UTF-8"};
  return reply_result(reply);
}

// "+"? digits, value <= 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps v at 655,359 or below, so a long digit string cannot wrap it.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

}  // namespace

std::string trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

DaemonUrl parse_daemon_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.substr(0, kScheme.size()) == kScheme) url.remove_prefix(kScheme.size());
  DaemonUrl out;
  std::string_view authority = url;
  const std::size_t slash = url.find('/');
  if (slash == std::string_view::npos) {
    out.path = "/";
  } else {
    authority = url.substr(0, slash);
    out.path = std::string(url.substr(slash));
  }
  const std::size_t colon = authority.find(':');
  out.host = std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos) {
    std::string_view port_text = authority.substr(colon + 1);
    port_text = port_text.substr(0, port_text.find(':'));
    out.port = parse_port(port_text).value_or(DEFAULT_DAEMON_PORT);
  }
  return out;
}

std::string extract_http_body(std::string_view reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::string(reply);
  return std::string(reply.substr(end + 4));
}

std::string get_request_text(const DaemonUrl& url) {
  return "GET " + url.path + " HTTP/1.1\r\nHost: " + url.host + ":" + std::to_string(url.port) +
         "\r\nConnection: close\r\n\r\n";
}

std::string post_request_text(const DaemonUrl& url, std::string_view body) {
  // Content-Length counts bytes, not characters, and must match the body appended after the blank
  // line.
  return "POST " + url.path + " HTTP/1.1\r\nHost: " + url.host + ":" + std::to_string(url.port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

HttpResult http_get(std::string_view full_url, const ClientLimits& limits) {
  const DaemonUrl url = parse_daemon_url(full_url);
  return exchange(url, get_request_text(url), limits);
}

HttpResult http_post_json(std::string_view full_url, std::string_view body, const ClientLimits& limits) {
  const DaemonUrl url = parse_daemon_url(full_url);
  return exchange(url, post_request_text(url, body), limits);
}

}  // namespace vantorel::wallet
