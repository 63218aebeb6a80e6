#include "daemon/server/http_types.hpp"

namespace vantorel::daemon::server {

Reply empty_reply(http::status status) {
  Reply r;
  r.response.result(status);
  return r;
}

Reply text_reply(std::uint16_t status, std::string text) {
  Reply r;
  r.response.result(status);
  r.response.set(http::field::content_type, to_beast(kTextContentType));
  r.response.body() = std::move(text);
  return r;
}

Reply error_reply(const RpcError& error) { return text_reply(error.status, error.message); }

Reply json_reply(std::string json) {
  Reply r;
  r.response.result(http::status::ok);
  r.response.set(http::field::content_type, to_beast(kJsonContentType));
  r.response.body() = std::move(json);
  return r;
}

}  // namespace vantorel::daemon::server
