#pragma once
// The Content-Type rule of the JSON routes.
#include <optional>
#include <string_view>

namespace vantorel::daemon::server {

// True when `value` (the first Content-Type header; nothing when absent) is printable ASCII,
// parses as a media type `type "/" subtype *( ";" parameter )`, and names application/json or
// an application subtype with the structured-syntax suffix "+json" (names compare without
// regard to ASCII case; parameters such as a charset are allowed).
bool is_json_content_type(std::optional<std::string_view> value);

}  // namespace vantorel::daemon::server
