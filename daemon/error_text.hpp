#pragma once
// Debug texts of platform errors, as shown after ": " in the fatal start-up messages.
#include <string>

#include "daemon/asio.hpp"

namespace vantorel::daemon {

// Error { category: "system", code: 98, message: "Address already in use" }
std::string debug_text(const error_code& ec);

}  // namespace vantorel::daemon
