#pragma once
// Reading typed path parameters. A parameter is percent-decoded (a '%' not followed by two hex
// digits stays as it is), must then be UTF-8, and is parsed as its type; a failure is refused
// with 400 before the handler runs.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "daemon/server/http_types.hpp"

namespace vantorel::daemon::server {

std::string percent_decode(std::string_view text);

// An unsigned 64-bit decimal: optional '+', one or more digits, at most 18446744073709551615.
// Refusals: 400 "Invalid URL: Cannot parse `<decoded>` to a `u64`" and
// 400 "Invalid URL: Invalid UTF-8 in `<name>`".
std::variant<std::uint64_t, RpcError> path_u64(const PathParam& param);

}  // namespace vantorel::daemon::server
