/*
 * Formats a TCP endpoint as text, bracketing IPv6 so the port's colon stays distinct from the
 * address's.
 */
#include "node/socket_text.hpp"

namespace vantorel {

std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  std::string text = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return text + ":" + std::to_string(endpoint.port());
}

}  // namespace vantorel
