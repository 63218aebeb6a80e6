#pragma once
// Request, reply and error-reply types shared by the router, the server layer and the routes.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/asio.hpp"
#include "daemon/server/request_memory.hpp"

namespace vantorel::daemon::server {

// A request's body is text (std::string) read as it arrives; see request_memory.hpp.
using Request = http::request<RequestBody>;
using Response = http::response<http::string_body>;

// The largest request body any route accepts; a body of exactly this size is read in full.
inline constexpr std::uint64_t MAX_REQUEST_BODY = 4'194'304;

inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";
inline constexpr std::string_view kJsonContentType = "application/json";

// The error side of every handler: a status and a plain-text message.
struct RpcError {
  std::uint16_t status;
  std::string message;
  friend bool operator==(const RpcError&, const RpcError&) = default;
};

// A route that takes the connection over once its reply has been written (the WebSocket
// upgrade). It receives the stream, the request and any bytes already read past it (in a buffer
// wiped as it is freed: they are request bytes); the HTTP server no longer serves nor counts the
// connection.
using Upgrade = std::function<asio::awaitable<void>(beast::tcp_stream, Request, ReadBuffer)>;

struct Reply {
  Response response;
  Upgrade upgrade;  // empty for ordinary routes
};

// A reply with a status and an empty body.
Reply empty_reply(http::status status);
// `status` with Content-Type text/plain; charset=utf-8 and the text as the body.
Reply text_reply(std::uint16_t status, std::string text);
Reply error_reply(const RpcError& error);
// 200 with Content-Type application/json and the given compact JSON text.
Reply json_reply(std::string json);

// The status line and header fields of `response` as they go on the wire, ending with the blank
// line: the bytes Beast's serializer writes before the body (fields in their order, the reason
// set on the response or the status's standard one).
std::string response_head(const Response& response);

// One `{name}` part of a route path, as received (still percent-encoded).
struct PathParam {
  std::string_view name;
  std::string raw;
};

// What a handler sees: the request (its body read in full for body routes, otherwise empty)
// and the path parameters in pattern order.
struct RouteInput {
  const Request& request;
  std::vector<PathParam> params;
};

// Handlers run synchronously on the connection's worker thread.
using Handler = std::function<Reply(const RouteInput&)>;

}  // namespace vantorel::daemon::server
