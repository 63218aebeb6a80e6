#include "protocol/hex.hpp"

#include <array>
#include <cstdio>

namespace vantorel::hex {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Digit value of every byte, or -1: one load per character on the decoding path, which runs
// over every hex field of every submitted transaction.
constexpr std::array<std::int8_t, 256> kNibble = [] {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<std::int8_t>(c);
  for (int c = 0; c < 6; ++c) {
    t['a' + c] = static_cast<std::int8_t>(10 + c);
    t['A' + c] = static_cast<std::int8_t>(10 + c);
  }
  return t;
}();

int nibble(unsigned char c) { return kNibble[c]; }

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
  // One pass without branches; only a text that holds a non-digit is looked at again, to name
  // the first offending character.
  int invalid = 0;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(static_cast<unsigned char>(text[i]));
    const int lo = nibble(static_cast<unsigned char>(text[i + 1]));
    invalid |= hi | lo;
    out[i / 2] = static_cast<std::uint8_t>((static_cast<unsigned>(hi) << 4) | static_cast<unsigned>(lo));
  }
  if (invalid >= 0) return std::nullopt;
  for (std::size_t i = 0;; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (nibble(c) < 0) return InvalidCharacter{c, i};
  }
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
