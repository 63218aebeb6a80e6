/*
 * Decodes UTF-8 strictly, one sequence at a time, and builds validation and trimming on that.
 * valid() steps forward by decoded lengths; trim_white_space() does the same from the front, then
 * works back from the end through white_space_ending_at(), which finds where a sequence starts and
 * decodes it forward. Malformed bytes make valid() fail but merely stop the trimming.
 */
#include "protocol/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vantorel::utf8 {
namespace {

struct Decoded {
  char32_t cp;
  std::size_t length;
};

// Decodes the well-formed sequence starting at `at`, or nothing when the bytes there are not one.
std::optional<Decoded> decode_at(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(at);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() - at < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const std::uint8_t b = byte(at + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // E0 80 80 gives 0, below its minimum of 0x800, and ED A0 80 gives the surrogate 0xD800; their
  // lead and continuation bytes pass the tests above, so only this line refuses them.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, len};
}

// Length of the white-space character that ends at `end` (exclusive), or 0.
std::size_t white_space_ending_at(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) --start;
  const auto d = decode_at(s, start);
  // The lengths must match: for the bytes 20 80 the search backs up to the space, whose length 1
  // is not 2, so the stray 80 is kept.
  if (d && d->length == end - start && is_white_space(d->cp)) return d->length;
  return 0;
}

}  // namespace

bool valid(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = decode_at(text, i);
    if (!d) return false;
    i += d->length;
  }
  return true;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto d = decode_at(text, begin);
    if (!d || !is_white_space(d->cp)) break;
    begin += d->length;
  }
  std::size_t end = text.size();
  // For text that is all white space, begin has already reached the end, so this loop is skipped
  // and the result is empty.
  while (end > begin) {
    const std::size_t len = white_space_ending_at(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vantorel::utf8
