// The page compiled into vantorel_wallet: the source file byte for byte, UTF-8 with CRLF line
// ends throughout.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "desktop/wallet_page.hpp"

namespace {

// Binary mode keeps the bytes as stored; a file that cannot be opened gives an empty string, which
// the caller has to check for.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    unsigned cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      // Lead bytes 0xC0 and 0xC1 could only encode values below 0x80, so excluding them here means
      // two-byte forms need no range check later.
      extra = 1, cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2, cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3, cp = b & 0x07u;
    } else {
      return false;
    }
    // Keeps the loop below inside the string: for "\xE2\x80", i = 0 and extra = 2 reach the size
    // of 2, so the cut-off sequence is refused.
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // The lead byte alone cannot rule these out: ED A0 80 decodes to 0xD800, a surrogate, and F4
    // 90 80 80 to 0x110000, just past the limit.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

TEST(WalletPage, CompiledTextIsTheSourceFile) {
  const std::string file = read_file(VANTOREL_WALLET_PAGE_FILE);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(vantorel::desktop::wallet_page(), file);
  // The program hands the page over as a C string: no NUL inside.
  EXPECT_EQ(vantorel::desktop::wallet_page().find('\0'), std::string_view::npos);
}

TEST(WalletPage, IsUtf8WithCrlfLineEnds) {
  const std::string_view page = vantorel::desktop::wallet_page();
  EXPECT_TRUE(valid_utf8(page));
  EXPECT_EQ(page.substr(0, 15), "<!DOCTYPE html>");
  std::size_t lines = 0;
  for (std::size_t i = 0; i < page.size(); ++i) {
    // Both halves of the pair are checked, so a lone LF and a lone CR each fail, including one at
    // either end of the page.
    if (page[i] == '\n') {
      ++lines;
      ASSERT_TRUE(i > 0 && page[i - 1] == '\r') << "bare LF at byte " << i;
    } else if (page[i] == '\r') {
      ASSERT_TRUE(i + 1 < page.size() && page[i + 1] == '\n') << "bare CR at byte " << i;
    }
  }
  EXPECT_GT(lines, 100u);
  EXPECT_TRUE(page.ends_with("</html>\r\n"));
}

TEST(WalletPage, Utf8CheckRejectsBrokenSequences) {
  // In order: missing continuation, overlong form, cut-off sequence, surrogate, value too large,
  // stray continuation byte, and a second byte that is no continuation.
  const char* bad[] = {"\xC3", "\xC0\xAF", "\xE2\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xE2\x28\xA1"};
  for (const char* s : bad) EXPECT_FALSE(valid_utf8(s)) << s;
  EXPECT_TRUE(valid_utf8("Talven Vantorel \xE2\x80\x94 \xE2\x9C\x93 \xF0\x9F\x94\x92"));
}

}  // namespace
