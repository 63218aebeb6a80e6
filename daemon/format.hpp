#pragma once
// Minimal "{}" text formatting for log lines and error texts: each "{}" takes the next argument
// in its plain form (integers in decimal, texts as they are); "{{" and "}}" write one brace.
// A type joins by providing `std::string to_text(const T&)` found by argument-dependent lookup.
#include <charconv>
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace vantorel::daemon {

namespace format_detail {

template <typename T>
concept HasToText = requires(const T& v) {
  { to_text(v) } -> std::convertible_to<std::string>;
};

inline void append_arg(std::string& out, std::string_view v) { out.append(v); }
inline void append_arg(std::string& out, const std::string& v) { out.append(v); }
inline void append_arg(std::string& out, const char* v) { out.append(v); }
inline void append_arg(std::string& out, char v) { out.push_back(v); }
inline void append_arg(std::string& out, bool v) { out.append(v ? "true" : "false"); }

template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>)
void append_arg(std::string& out, T v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

template <HasToText T>
void append_arg(std::string& out, const T& v) {
  out.append(to_text(v));
}

// Copies pattern text up to the next "{}" (unescaping doubled braces) and returns whether a
// placeholder was found.
inline bool copy_literal(std::string& out, std::string_view& pattern) {
  while (!pattern.empty()) {
    const char c = pattern.front();
    if ((c == '{' || c == '}') && pattern.size() >= 2 && pattern[1] == c) {
      out.push_back(c);
      pattern.remove_prefix(2);
    } else if (c == '{' && pattern.size() >= 2 && pattern[1] == '}') {
      pattern.remove_prefix(2);
      return true;
    } else {
      out.push_back(c);
      pattern.remove_prefix(1);
    }
  }
  return false;
}

}  // namespace format_detail

template <typename... Args>
std::string format(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 16 * sizeof...(Args));
  [[maybe_unused]] auto one = [&](const auto& arg) {
    if (format_detail::copy_literal(out, pattern)) format_detail::append_arg(out, arg);
  };
  (one(args), ...);
  while (format_detail::copy_literal(out, pattern)) out.append("{}");  // more "{}" than arguments
  return out;
}

}  // namespace vantorel::daemon
