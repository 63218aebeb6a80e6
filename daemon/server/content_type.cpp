/*
 * Judges a Content-Type value in one left-to-right walk with a cursor over the caller's text. The
 * whole value is parsed before the names are compared, so a malformed parameter after
 * application/json still gives false. Type and subtype are lowered first, which lets the final
 * comparisons be plain ones.
 */
#include "daemon/server/content_type.hpp"

#include <string>

namespace vantorel::daemon::server {
namespace {

// RFC 9110 token characters.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool done() const { return i_ >= s_.size(); }
  // Has no bounds check: call it only while done() is false.
  char peek() const { return s_[i_]; }
  void skip_ows() {
    while (!done() && (peek() == ' ' || peek() == '\t')) ++i_;
  }
  bool eat(char c) {
    if (done() || peek() != c) return false;
    ++i_;
    return true;
  }
  // May return an empty view, which callers take as a syntax error.
  std::string_view token() {
    const std::size_t start = i_;
    while (!done() && is_tchar(peek())) ++i_;
    return s_.substr(start, i_ - start);
  }
  bool quoted_string() {
    if (!eat('"')) return false;
    while (!done()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (done()) return false;
        // Steps over the escaped character unseen, so an escaped quote does not end the string.
        ++i_;
      }
    }
    return false;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

bool is_json_content_type(std::optional<std::string_view> value) {
  if (!value) return false;
  for (const char c : *value) {
    // Where char is signed, bytes from 0x80 up would otherwise be negative.
    const auto u = static_cast<unsigned char>(c);
    if (!((u >= 0x20 && u < 0x7F) || u == '\t')) return false;
  }
  Cursor cur(*value);
  cur.skip_ows();
  const std::string type = lower(cur.token());
  if (type.empty() || !cur.eat('/')) return false;
  const std::string subtype = lower(cur.token());
  if (subtype.empty()) return false;
  cur.skip_ows();
  while (!cur.done()) {
    if (!cur.eat(';')) return false;
    cur.skip_ows();
    if (cur.done()) break;  // a trailing ';' is tolerated
    // No whitespace is skipped around '=', so "charset = utf-8" is refused.
    if (cur.token().empty() || !cur.eat('=')) return false;
    if (!cur.done() && cur.peek() == '"') {
      if (!cur.quoted_string()) return false;
    } else if (cur.token().empty()) {
      return false;
    }
    cur.skip_ows();
  }
  if (type != "application") return false;
  if (subtype == "json") return true;
  // The last '+' decides: "ld+json" passes, "json+xml" does not.
  const std::size_t plus = subtype.rfind('+');
  return plus != std::string::npos && subtype.substr(plus + 1) == "json";
}

}  // namespace vantorel::daemon::server
