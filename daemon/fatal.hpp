#pragma once
// Ending the program at once when a step it cannot do without fails: the message, ": " and the
// error's debug text on standard error, then an immediate exit with status 1 (no clean-up).
#include <string_view>

namespace vantorel::daemon {

[[noreturn]] void fatal(std::string_view message, std::string_view debug_text);

// The same for a failure that has no error value behind it: only the message is written.
[[noreturn]] void fatal_message(std::string_view message);

}  // namespace vantorel::daemon
