#pragma once
// The daemon reaches the shared UTF-8 helpers (protocol/utf8.hpp) as daemon::utf8.
#include "protocol/utf8.hpp"

namespace vantorel::daemon {
namespace utf8 = vantorel::utf8;
}  // namespace vantorel::daemon
