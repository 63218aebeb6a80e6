#pragma once
// IP socket addresses written as text: "a.b.c.d:port" or "[v6 address]:port". No name
// resolution.
#include <string>
#include <string_view>
#include <variant>

#include "daemon/asio.hpp"

namespace vantorel::daemon {

struct AddrParseError {
  std::string input;
};
// AddrParseError { input: "localhost:8545" }
std::string debug_text(const AddrParseError& e);

std::variant<tcp::endpoint, AddrParseError> parse_socket_address(std::string_view text);

// The standard notation: "127.0.0.1:8545", "[::1]:8545".
std::string to_text(const tcp::endpoint& endpoint);

}  // namespace vantorel::daemon
