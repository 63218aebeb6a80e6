// The server writes each reply as response_head() followed by the body: it must put on the wire
// exactly the bytes Beast's serializer writes for the same message.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "daemon/server/http_types.hpp"

namespace vantorel::daemon::server {
namespace {

// The reference side of the comparison: Beast's stream operator serializes the whole message, head
// and body together.
std::string beast_bytes(const Response& res) {
  std::ostringstream out;
  out << res;
  return out.str();
}

// Takes the reply by value, so a caller can pass a named reply and keep its own copy.
Response finished(Reply reply, unsigned version, bool keep_alive, bool head_request = false) {
  Response res = std::move(reply.response);
  res.version(version);
  // The version has to be set first, because Beast picks the Connection header by it: 1.1 writes
  // one only to close, 1.0 only to keep alive.
  res.keep_alive(keep_alive);
  if (head_request) {
    // A reply to HEAD announces the length of the body it leaves out, so the size is read before
    // the clear: {"a":1} gives Content-Length 7 and no body bytes.
    const std::size_t length = res.body().size();
    res.body().clear();
    res.content_length(length);
  } else {
    res.prepare_payload();
  }
  return res;
}

TEST(ResponseHead, MatchesBeastsSerializerForEveryReplyShape) {
  Reply not_allowed = empty_reply(http::status::method_not_allowed);
  not_allowed.response.set(http::field::allow, "GET,HEAD");
  // This reply does not pass through finished(), which would add a Content-Length; it is compared
  // with just the headers set here.
  Reply upgrade = empty_reply(http::status::switching_protocols);
  upgrade.response.set(http::field::connection, "upgrade");
  upgrade.response.set(http::field::upgrade, "websocket");
  upgrade.response.set(http::field::sec_websocket_accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  Reply custom_reason = text_reply(200, "x");
  custom_reason.response.reason("Fine");
  // 299 has no standard reason phrase, so the head must agree with Beast on what is written in its
  // place.
  Reply unknown_status = text_reply(299, "odd");

  struct Case {
    const char* name;
    Response res;
  };
  const Case cases[] = {
      {"json 1.1 keep-alive", finished(json_reply("{\"height\":1}"), 11, true)},
      {"json 1.1 close", finished(json_reply("{\"height\":1}"), 11, false)},
      {"json 1.0 keep-alive", finished(json_reply("{}"), 10, true)},
      {"json 1.0 close", finished(json_reply("{}"), 10, false)},
      {"text 422", finished(text_reply(422, "Failed to deserialize the JSON body"), 11, true)},
      {"empty 404", finished(empty_reply(http::status::not_found), 11, true)},
      {"405 with allow", finished(not_allowed, 11, false)},
      {"reply to HEAD", finished(json_reply("{\"a\":1}"), 11, true, true)},
      {"101 as the route set it", std::move(upgrade.response)},
      {"reason set", finished(custom_reason, 11, true)},
      {"status without a standard reason", finished(unknown_status, 11, true)},
      {"text with non-ASCII", finished(text_reply(400, "Invalid URL: \xC3\xA9"), 11, true)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(response_head(c.res) + c.res.body(), beast_bytes(c.res)) << c.name;
  }
}

}  // namespace
}  // namespace vantorel::daemon::server
