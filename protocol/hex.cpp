#include "protocol/hex.hpp"

#include <array>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Index of the first byte of `text` that is not a hex digit, or text.size().
std::size_t first_non_digit(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && nibble(static_cast<unsigned char>(text[i])) >= 0) ++i;
  return i;
}

#if defined(__SSE2__)
// 16 digits to their values (0-15) and a mask with 0xFF in every lane that held a digit.
inline __m128i digit_values(__m128i c, __m128i& ok) {
  const __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
  const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
  const __m128i l = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));  // a-f and A-F
  const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(l, _mm_set1_epi8(5)), l);
  ok = _mm_or_si128(is_digit, is_letter);
  return _mm_or_si128(_mm_and_si128(d, is_digit), _mm_and_si128(_mm_add_epi8(l, _mm_set1_epi8(10)), is_letter));
}

// Digit values, two per 16-bit lane (first digit in the low byte), to one byte per lane.
inline __m128i join_pairs(__m128i v) {
  return _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 4), _mm_set1_epi16(0x00F0)), _mm_srli_epi16(v, 8));
}
#endif

// Decodes an even-length text into text.size() / 2 bytes at `out`. On a non-digit, names the
// first one; `out` then holds unspecified bytes.
std::optional<Error> decode_to(std::string_view text, std::uint8_t* out) {
  if (text.size() % 2 != 0) return OddLength{};
  // One pass without branches; only a text that holds a non-digit is looked at again, to name
  // the first offending character.
  std::size_t i = 0;
  bool valid = true;
#if defined(__SSE2__)
  // 32 digits to 16 bytes per step: every submission carries about 11,000 digits.
  __m128i all_ok = _mm_set1_epi8(-1);
  for (; i + 32 <= text.size(); i += 32) {
    __m128i ok0, ok1;
    const __m128i v0 = digit_values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i)), ok0);
    const __m128i v1 = digit_values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + 16)), ok1);
    all_ok = _mm_and_si128(all_ok, _mm_and_si128(ok0, ok1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i / 2), _mm_packus_epi16(join_pairs(v0), join_pairs(v1)));
  }
  valid = _mm_movemask_epi8(all_ok) == 0xFFFF;
#endif
  int invalid = 0;
  for (; i < text.size(); i += 2) {
    const int hi = nibble(static_cast<unsigned char>(text[i]));
    const int lo = nibble(static_cast<unsigned char>(text[i + 1]));
    invalid |= hi | lo;
    out[i / 2] = static_cast<std::uint8_t>((static_cast<unsigned>(hi) << 4) | static_cast<unsigned>(lo));
  }
  if (valid && invalid >= 0) return std::nullopt;
  const std::size_t at = first_non_digit(text);
  return InvalidCharacter{static_cast<unsigned char>(text[at]), at};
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

std::optional<Error> decode_exact(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() % 2 != 0) return OddLength{};
  if (text.size() / 2 == out.size()) return decode_to(text, out.data());
  if (const std::size_t at = first_non_digit(text); at < text.size()) {
    return InvalidCharacter{static_cast<unsigned char>(text[at]), at};
  }
  return InvalidStringLength{};
}

}  // namespace vantorel::hex
