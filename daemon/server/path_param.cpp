/*
 * Turns a raw path segment into a number: escapes are decoded first, then the resulting bytes are
 * checked as UTF-8 and parsed, either failure coming back as a 400 value.
 */
#include "daemon/server/path_param.hpp"

#include "daemon/config.hpp"
#include "daemon/format.hpp"
#include "daemon/utf8.hpp"

namespace vantorel::daemon::server {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Not 0, which is a valid digit.
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      // Skips both digits, so decoded output is never decoded again: "%2541" gives "%41".
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::variant<std::uint64_t, RpcError> path_u64(const PathParam& param) {
  const std::string decoded = percent_decode(param.raw);
  // Comes before the parse because that refusal quotes the decoded text; this one gives only the
  // parameter's name.
  if (!utf8::valid(decoded)) return RpcError{400, format("Invalid URL: Invalid UTF-8 in `{}`", param.name)};
  if (const auto v = parse_u64(decoded)) return *v;
  return RpcError{400, format("Invalid URL: Cannot parse `{}` to a `u64`", decoded)};
}

}  // namespace vantorel::daemon::server
