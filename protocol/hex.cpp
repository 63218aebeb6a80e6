#include "protocol/hex.hpp"

#include <cstdio>

namespace vantorel::hex {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int nibble(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else {  // every value here is a single byte, so two UTF-8 bytes suffice
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A character written as a quoted character literal: quote, backslash and the
// characters that have no visible form are escaped.
std::string char_literal(std::uint32_t c) {
  std::string out = "'";
  switch (c) {
    case 0: out += "\\0"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\'': out += "\\'"; break;
    case '\\': out += "\\\\"; break;
    default:
      if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", c);
        out += buf;
      } else {
        append_utf8(out, c);
      }
  }
  out += "'";
  return out;
}

std::optional<Error> decode_to(std::string_view text, std::uint8_t* out) {
  if (text.size() % 2 != 0) return OddLength{};
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto a = static_cast<unsigned char>(text[i]);
    const auto b = static_cast<unsigned char>(text[i + 1]);
    const int hi = nibble(a);
    if (hi < 0) return InvalidCharacter{a, i};
    const int lo = nibble(b);
    if (lo < 0) return InvalidCharacter{b, i + 1};
    out[i / 2] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return std::nullopt;
}

}  // namespace

std::string to_string(const Error& e) {
  if (std::holds_alternative<OddLength>(e)) return "Odd number of digits";
  if (std::holds_alternative<InvalidStringLength>(e)) return "Invalid string length";
  const auto& ic = std::get<InvalidCharacter>(e);
  return "Invalid character " + char_literal(ic.character) + " at position " + std::to_string(ic.index);
}

std::string encode(ByteView bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::variant<Bytes, Error> decode(std::string_view text) {
  Bytes out(text.size() / 2);
  if (auto err = decode_to(text, out.data())) return *err;
  return out;
}

std::optional<Error> decode_into(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() % 2 != 0) return OddLength{};
  if (text.size() / 2 != out.size()) return InvalidStringLength{};
  return decode_to(text, out.data());
}

}  // namespace vantorel::hex
