/*
 * Turns "host:port" text into a TCP endpoint without name lookup, and prints endpoints back. A
 * leading '[' selects IPv6 and everything else is read as IPv4. Both branches share parse_port,
 * and each failure returns the whole input as the error.
 */
#include "daemon/socket_address.hpp"

#include "daemon/config.hpp"
#include "daemon/format.hpp"
#include "node/socket_text.hpp"

namespace vantorel::daemon {
namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // Only one to five plain digits pass, so signs and spaces are refused; "65536" gets through here
  // and is left to parse_u16.
  if (text.empty() || text.size() > 5) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  return parse_u16(text);
}

}  // namespace

std::string debug_text(const AddrParseError& e) { return format("AddrParseError {{ input: \"{}\" }}", e.input); }

std::variant<tcp::endpoint, AddrParseError> parse_socket_address(std::string_view text) {
  const AddrParseError fail{std::string(text)};
  error_code ec;
  if (text.starts_with('[')) {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return fail;
    const auto port = parse_port(text.substr(close + 2));
    const std::string host(text.substr(1, close - 1));
    // Asio would accept a scope id such as "fe80::1%eth0", so '%' is refused first.
    if (!port || host.find('%') != std::string::npos) return fail;
    const auto addr = asio::ip::make_address_v6(host, ec);
    if (ec) return fail;
    return tcp::endpoint(addr, *port);
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail;
  const auto port = parse_port(text.substr(colon + 1));
  const std::string host(text.substr(0, colon));
  // An unbracketed "::1:80" splits at its last colon into host "::1", which this check refuses.
  if (!port || host.find_first_not_of("0123456789.") != std::string::npos) return fail;
  const auto addr = asio::ip::make_address_v4(host, ec);
  if (ec) return fail;
  return tcp::endpoint(addr, *port);
}

std::string to_text(const tcp::endpoint& endpoint) { return endpoint_text(endpoint); }

}  // namespace vantorel::daemon
