#pragma once
// A TCP socket address in its usual text form: "127.0.0.1:9000", "[::1]:9000".
#include <utility>  // before Asio, for Boost 1.74 with GCC 12

#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace vantorel {

std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace vantorel
