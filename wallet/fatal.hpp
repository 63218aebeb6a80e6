#pragma once
// Ending the wallet at once when a step it cannot go on without fails: what was already printed
// is flushed, then "<message>: <debug text>" and a line feed go to standard error and the process
// exits with status 1 (no clean-up).
#include <string_view>

namespace vantorel::wallet {

[[noreturn]] void end_at_once(std::string_view message, std::string_view debug_text);

}  // namespace vantorel::wallet
