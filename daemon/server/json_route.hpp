#pragma once
// The shape shared by the JSON routes: decode the request body into its type with the JSON
// reader, run the handler, answer with its JSON reply or its RpcError.
//   router.post_json("/v1/x", json_route(kXRequest, [&state](XRequest req) {
//     return reply_from(x_handler(state, std::move(req)), kXResponse);
//   }));
#include <string>
#include <utility>
#include <variant>

#include "daemon/server/http_types.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vantorel::daemon::server {

// A handler's result: its success value or an RpcError.
template <class T>
using HandlerResult = std::variant<T, RpcError>;

inline constexpr std::string_view kJsonSyntaxPrefix = "Failed to parse the request body as JSON: ";
inline constexpr std::string_view kJsonDataPrefix = "Failed to deserialize the JSON body into the target type: ";

// 400 "Failed to parse the request body as JSON: ..." for a syntax error, 422 "Failed to
// deserialize the JSON body into the target type: ..." for a value that does not fit the type.
inline Reply json_error_reply(const json::Error& e) {
  if (e.kind == json::ErrorKind::syntax) return text_reply(400, std::string(kJsonSyntaxPrefix) + e.message);
  return text_reply(422, std::string(kJsonDataPrefix) + e.message);
}

// 200 with the value written by its field table, or the error's reply.
template <class T>
Reply reply_from(const HandlerResult<T>& result, const json::Record<T>& table) {
  if (const auto* e = std::get_if<RpcError>(&result)) return error_reply(*e);
  return json_reply(json::encode(std::get<T>(result), table));
}

// A Handler for a Router::Body::Json route: decodes the body with `record` and calls
// fn(Request&&) -> Reply.
template <class Req, class Fn>
Handler json_route(const json::Record<Req>& record, Fn fn) {
  return [&record, fn = std::move(fn)](const RouteInput& in) -> Reply {
    auto decoded = json::decode(std::string_view(in.request.body()), record);
    if (const auto* e = std::get_if<json::Error>(&decoded)) return json_error_reply(*e);
    return fn(std::move(std::get<Req>(decoded)));
  };
}

}  // namespace vantorel::daemon::server
