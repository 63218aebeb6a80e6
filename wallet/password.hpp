#pragma once
// The wallet password, from the first source that applies:
//   1. VANTOREL_WALLET_PASSWORD, when set, valid UTF-8 and not empty (taken as is);
//   2. the command's password argument, when given and not exactly "-" (as is; may be empty);
//   3. a prompt: "Enter wallet password: " on standard output (flushed), then one line of
//      standard input with Unicode white space trimmed from both ends (end of input gives the
//      empty password). When standard input is a terminal, echo is off while the line is read
//      and restored on every path, also when a signal ends or stops the program meanwhile.
// A read error or a line that is not valid UTF-8 ends the program at once with
// "failed to read password from stdin".
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::wallet {

inline constexpr std::string_view kPasswordVariable = "VANTOREL_WALLET_PASSWORD";

std::string read_password(std::optional<std::string_view> arg);

// Zeroes a password's bytes before the text is released.
void wipe(std::string& secret);

}  // namespace vantorel::wallet
