// Reads lines "TYPE<TAB>base64(body)" on standard input and prints, per line, "ok" or
// "syntax<TAB>text" / "data<TAB>text": the outcome of decoding the body as TYPE (one of the
// types in json/tests/request_types.hpp). json/tools/error_text_cases.py feeds it and a reference
// the same lines to compare error texts.
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "json/tests/request_types.hpp"

namespace {

std::vector<std::uint8_t> base64_decode(std::string_view s) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  std::uint32_t buf = 0;
  int bits = 0;
  for (char c : s) {
    if (c == '=') break;
    auto v = kAlphabet.find(c);
    if (v == std::string_view::npos) continue;
    buf = (buf << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buf >> bits));
    }
  }
  return out;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto tab = line.find('\t');
    std::string_view type = std::string_view(line).substr(0, tab);
    std::vector<std::uint8_t> body;
    if (tab != std::string::npos) body = base64_decode(std::string_view(line).substr(tab + 1));
    auto err = vantorel::json::testing::decode_named(type, body);
    if (!err) {
      std::cout << "ok\n";
    } else {
      std::cout << (err->kind == vantorel::json::ErrorKind::syntax ? "syntax\t" : "data\t") << err->message << "\n";
    }
  }
  return 0;
}
