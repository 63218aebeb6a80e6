#pragma once
// The wallet's exit statuses, and ending the wallet at once when a step it cannot go on without
// fails: what was already printed is flushed, then "<message>: <debug text>" and a line feed go
// to standard error and the process exits with kExitFailure (no clean-up).
#include <string_view>

namespace vantorel::wallet {

// vantorel_cli's exit statuses.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // also the status of ending at once
inline constexpr int kExitUsage = 2;

[[noreturn]] void end_at_once(std::string_view message, std::string_view debug_text);

}  // namespace vantorel::wallet
