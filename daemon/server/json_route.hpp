#pragma once
// The shape shared by the JSON routes: decode the request body into its type with the JSON
// reader, run the handler, answer with its JSON reply or its RpcError.
//   router.post_json("/v1/x", json_route(kXRequest, [&state](const XRequest& req) {
//     return reply_from(x_handler(state, req), kXResponse);
//   }));
#include <span>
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

// Zeroes every field of a record decoded by `fields`: numbers, texts, lists and their elements.
void wipe_fields(std::span<const json::FieldSpec> fields, void* record) noexcept;

// A Handler for a Router::Body::Json route: decodes the body with `record` and calls
// fn(Req&) -> Reply. The decoded request (also one half-decoded when decoding fails) and a
// decoding error's text, which may quote the body, are wiped before they are freed: request
// bodies can carry secrets. Whatever fn moves out of the request is fn's to wipe.
template <class Req, class Fn>
Handler json_route(const json::Record<Req>& record, Fn fn) {
  return [&record, fn = std::move(fn)](const RouteInput& in) -> Reply {
    Req request{};
    struct Wiper {
      const json::Record<Req>& record;
      Req& request;
      ~Wiper() { wipe_fields(record.fields, &request); }
    } const wiper{record, request};
    if (auto e = json::decode_record(json::byte_view(in.request.body()), record.expecting, record.fields, &request)) {
      Reply reply = json_error_reply(*e);
      wipe_text(e->message);
      return reply;
    }
    return fn(request);
  };
}

}  // namespace vantorel::daemon::server
