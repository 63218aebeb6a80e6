/*
 * Builds the replies that handlers return and renders a response's head as text. The builders fill
 * in status, content type and body at most; none sets Content-Length or an upgrade, so whoever
 * needs those must add them.
 */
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

std::string response_head(const Response& response) {
  const unsigned version = response.version();
  const unsigned code = response.result_int();
  const auto reason = response.reason();
  // 13 counts "HTTP/1.1 " (9), the three status digits and a space; the last 4 are the line end
  // after the reason and the blank line. Each field adds 4 for ": " and its line end, so head is
  // filled without growing.
  std::size_t size = 13 + reason.size() + 4;
  for (const auto& field : response) size += field.name_string().size() + field.value().size() + 4;
  std::string head;
  head.reserve(size);
  head += "HTTP/";
  // Beast keeps the version as major times ten plus minor, so 11 yields '1' and '1'.
  head += static_cast<char>('0' + version / 10 % 10);
  head += '.';
  head += static_cast<char>('0' + version % 10);
  head += ' ';
  head += static_cast<char>('0' + code / 100 % 10);
  head += static_cast<char>('0' + code / 10 % 10);
  head += static_cast<char>('0' + code % 10);
  head += ' ';
  head.append(reason.data(), reason.size());
  head += "\r\n";
  for (const auto& field : response) {
    head.append(field.name_string().data(), field.name_string().size());
    head += ": ";
    head.append(field.value().data(), field.value().size());
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

}  // namespace vantorel::daemon::server
