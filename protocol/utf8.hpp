#pragma once
// UTF-8 helpers: validity, and trimming of Unicode white space.
#include <string_view>

namespace vantorel::utf8 {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool valid(std::string_view text);

// True for the Unicode White_Space code points: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t cp);

// The text without leading and trailing white space; bytes that are not well-formed UTF-8
// count as other characters and are kept.
std::string_view trim_white_space(std::string_view text);

}  // namespace vantorel::utf8
