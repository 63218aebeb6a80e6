// Arbitrary bytes as an HTTP request: the parser under the server's header limit, then the
// request rules that run before a handler (route lookup, Content-Type, path parameter).
#include <cstddef>
#include <cstdint>
#include <limits>

#include "daemon/server/content_type.hpp"
#include "daemon/server/http_server.hpp"
#include "daemon/server/path_param.hpp"

using namespace vantorel::daemon;
using namespace vantorel::daemon::server;

namespace {

const Router& router() {
  static const Router r = [] {
    Router x;
    auto none = [](const RouteInput&) { return empty_reply(http::status::ok); };
    x.post_json("/v1/tx/submit", none);
    x.get("/v1/chain/tip", none);
    x.get("/v1/chain/block/{height}", none);
    x.get("/v1/ws", none);
    return x;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The same sequence as a connection: the header alone, the rules, then the body of a JSON
  // route only when its declared length is within the limit.
  const ServerLimits limits;
  http::request_parser<RequestBody> parser;
  parser.header_limit(limits.header_limit);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  error_code ec;
  asio::const_buffer in(data, size);
  while (!ec && in.size() > 0 && !parser.is_header_done()) {
    const std::size_t used = parser.put(in, ec);
    if (used == 0) break;
    in += used;
  }
  if (ec || !parser.is_header_done()) return 0;
  const Request& req = parser.get();
  const auto found = router().lookup(req.method(), to_std(req.target()));
  const auto* f = std::get_if<Router::Found>(&found);
  if (!f) return 0;
  for (const auto& p : f->params) (void)path_u64(p);
  if (f->route->body != Router::Body::Json) return 0;
  const auto ct = req.find(http::field::content_type);
  if (!is_json_content_type(ct == req.end() ? std::nullopt : std::optional(to_std(ct->value())))) return 0;
  if (parser.content_length() && *parser.content_length() > limits.max_body) return 0;
  parser.body_limit(limits.max_body);
  while (!ec && in.size() > 0 && !parser.is_done()) {
    const std::size_t used = parser.put(in, ec);
    if (used == 0) break;
    in += used;
  }
  return 0;
}
