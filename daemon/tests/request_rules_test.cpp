// The server layer's request rules that need no connection: Content-Type, path parameters and
// the RPC socket address.
#include <gtest/gtest.h>

#include "daemon/server/content_type.hpp"
#include "daemon/server/path_param.hpp"
#include "daemon/socket_address.hpp"

namespace vantorel::daemon::server {
namespace {

// The type must be application with subtype json or one ending in +json, in either case of
// letters. Anything after it must be complete parameters: a name without a value, an unclosed
// quote or a stray word refuses the whole header, and so does a control or non-ASCII byte. An
// absent header counts as not JSON.
TEST(ContentType, Table) {
  const struct {
    std::optional<std::string_view> value;
    bool json;
  } cases[] = {
      {std::nullopt, false},
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"application/json;charset=\"utf-8\"", true},
      {"Application/JSON", true},
      {"application/ld+json", true},
      {"application/vnd.api+json; x=1", true},
      {"application/json+ld", false},
      {"text/plain", false},
      {"text/json", false},
      {"application/jsonx", false},
      {"application/", false},
      {"application", false},
      {"/json", false},
      {"", false},
      {"application/json; charset", false},
      {"application/json garbage", false},
      {"application/json; a=\"unterminated", false},
      {"application/json\x01", false},
      {"application/json; x=\xc3\xa9", false},  // not printable ASCII
  };
  for (const auto& c : cases) {
    // The first row holds no value, and dereferencing an empty optional is undefined, so the
    // failure text needs a substitute for it.
    EXPECT_EQ(is_json_content_type(c.value), c.json) << (c.value ? *c.value : "<absent>");
  }
}

// The raw segment is percent-decoded before it is read as a number, so %2B5 becomes +5 and gives
// 5, and the error for %20%35 quotes the decoded " 5". A % without two hex digits stays as it is.
// Decoded bytes that are not UTF-8 get an error naming the parameter instead of quoting the text.
// The largest value taken is 2^64-1; one more is refused, not wrapped.
TEST(PathParam, HeightTable) {
  const struct {
    const char* raw;
    std::variant<std::uint64_t, RpcError> expect;
  } cases[] = {
      {"5", 5u},
      {"+5", 5u},
      {"005", 5u},
      {"%35", 5u},
      {"%2B5", 5u},
      {"18446744073709551615", 18446744073709551615ull},
      {"-1", RpcError{400, "Invalid URL: Cannot parse `-1` to a `u64`"}},
      {"18446744073709551616", RpcError{400, "Invalid URL: Cannot parse `18446744073709551616` to a `u64`"}},
      {"+", RpcError{400, "Invalid URL: Cannot parse `+` to a `u64`"}},
      {"%20%35", RpcError{400, "Invalid URL: Cannot parse ` 5` to a `u64`"}},
      {"5%", RpcError{400, "Invalid URL: Cannot parse `5%` to a `u64`"}},
      {"%zz", RpcError{400, "Invalid URL: Cannot parse `%zz` to a `u64`"}},
      {"%FF", RpcError{400, "Invalid URL: Invalid UTF-8 in `height`"}},
      {"%C3%A9", RpcError{400, "Invalid URL: Cannot parse `\xc3\xa9` to a `u64`"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_u64(PathParam{"height", c.raw}), c.expect) << c.raw;
  }
}

// Accepted addresses are compared in their printed form, so the long spelling of the IPv6 loopback
// must come back as [::1]. An IPv6 address needs its brackets, a host name is not resolved, and
// the port is required and ends at 65535, with 0 allowed.
TEST(SocketAddress, ParseTable) {
  const struct {
    const char* text;
    const char* shown;  // nullptr: refused
  } cases[] = {
      {"0.0.0.0:8545", "0.0.0.0:8545"},
      {"127.0.0.1:0", "127.0.0.1:0"},
      {"[::]:8545", "[::]:8545"},
      {"[::1]:1", "[::1]:1"},
      {"[0:0:0:0:0:0:0:1]:80", "[::1]:80"},
      {":::8545", nullptr},
      {"localhost:8545", nullptr},
      {"0.0.0.0:1:8545", nullptr},
      {"1.2.3:80", nullptr},
      {"01.2.3.4:80", nullptr},
      {"256.0.0.1:80", nullptr},
      {"1.2.3.4:65536", nullptr},
      {"1.2.3.4:", nullptr},
      {":80", nullptr},
      {"[::1]", nullptr},
      {"[zz]:80", nullptr},
  };
  for (const auto& c : cases) {
    const auto r = parse_socket_address(c.text);
    if (c.shown) {
      // ASSERT rather than EXPECT: std::get on the other alternative would throw. A wrong outcome
      // therefore ends the test, and the later rows do not run.
      ASSERT_TRUE(std::holds_alternative<tcp::endpoint>(r)) << c.text;
      EXPECT_EQ(to_text(std::get<tcp::endpoint>(r)), c.shown);
    } else {
      ASSERT_TRUE(std::holds_alternative<AddrParseError>(r)) << c.text;
      EXPECT_EQ(debug_text(std::get<AddrParseError>(r)), std::string("AddrParseError { input: \"") + c.text + "\" }");
    }
  }
}

}  // namespace
}  // namespace vantorel::daemon::server
