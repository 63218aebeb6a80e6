#pragma once
// The wallet's HTTP/1.1 client for the daemon: one plain TCP connection per request, a fixed
// request text with "Connection: close", the reply read until the daemon closes the connection.
// A reply whose status line says 2xx gives the body after the first blank line, unexamined
// (chunk lines kept); any other status, or no status line, is a failure.
//
// Unlike a bare socket exchange it never waits for ever and never holds more than a bound:
// connecting gives up after ClientLimits::connect_timeout (per resolved address), the reply after
// reply_idle_timeout without a byte or reply_total_timeout in all, and reading stops once the
// reply passes max_reply_bytes. Host names are resolved by the system resolver.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel::wallet {

inline constexpr std::uint16_t DEFAULT_DAEMON_PORT = 8545;
inline constexpr std::string_view DEFAULT_DAEMON_URL = "http://127.0.0.1:8545";

struct DaemonUrl {
  std::string host;  // may be empty
  std::uint16_t port = DEFAULT_DAEMON_PORT;
  std::string path;  // always begins with "/"
  friend bool operator==(const DaemonUrl&, const DaemonUrl&) = default;
};

// The text without the "/" characters at its end.
std::string trim_trailing_slashes(std::string_view text);

// Drops a leading "http://" (exact case); the authority ends at the first "/" (path = "/" and the
// rest, or "/" alone); host = the authority up to its first ":"; the port text runs to the next
// ":" and must be "+"? digits <= 65535, otherwise the port is 8545. Never fails.
DaemonUrl parse_daemon_url(std::string_view url);

// The reply text after the first "\r\n\r\n", or the whole reply when it has none.
std::string extract_http_body(std::string_view reply);

struct ClientLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds reply_idle_timeout{30'000};
  std::chrono::milliseconds reply_total_timeout{120'000};
  // 64 MiB: a chain tip or a note scan reply is a few kilobytes.
  std::size_t max_reply_bytes = std::size_t{64} << 20;
};

// Success with the reply body, or failure with an error text:
//   "Connection to daemon failed: <reason>" when no connection is made ("could not resolve to
//   any addresses", "Connection refused", "connection timed out after 10 s", ...);
//   the system's text of a write or read error; "stream did not contain valid UTF-8";
//   "timed out waiting for the daemon's reply (no data for 30 s)" or "(... 120 s in all)";
//   "the daemon's reply is larger than 67108864 bytes";
//   "the daemon's reply has no HTTP status line: <reply>";
//   "the daemon answered <status code and reason>: <body>" for a status other than 2xx
//   (without ": <body>" when the body is empty).
struct HttpResult {
  bool ok = false;
  std::string text;  // the body, or the error text
};

HttpResult http_get(std::string_view full_url, const ClientLimits& limits = {});
HttpResult http_post_json(std::string_view full_url, std::string_view body, const ClientLimits& limits = {});

// The two request texts, byte for byte.
std::string get_request_text(const DaemonUrl& url);
std::string post_request_text(const DaemonUrl& url, std::string_view body);

}  // namespace vantorel::wallet
