#include "protocol/hex.hpp"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(Hex, DecodeTable) {
  struct Case {
    std::string input;
    std::string expect;  // hex of the decoded bytes, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"", "", true},
      {"ABcd", "abcd", true},
      {"00ff10", "00ff10", true},
      {"abc", "Odd number of digits", false},
      {"z", "Odd number of digits", false},  // length is tested before any character
      {"zz", "Invalid character 'z' at position 0", false},
      {"0G", "Invalid character 'G' at position 1", false},
      {"00g0zz", "Invalid character 'g' at position 2", false},
      {"0\n", "Invalid character '\\n' at position 1", false},
      {"\t0", "Invalid character '\\t' at position 0", false},
      {std::string("0\0", 2), "Invalid character '\\0' at position 1", false},
      {"0\x01", "Invalid character '\\u{1}' at position 1", false},
      {"0\x7f", "Invalid character '\\u{7f}' at position 1", false},
      {"0'", "Invalid character '\\'' at position 1", false},
      {"0\\", "Invalid character '\\\\' at position 1", false},
      {"0\"", "Invalid character '\"' at position 1", false},
      {"0 ", "Invalid character ' ' at position 1", false},
      // A byte of a multi-byte UTF-8 sequence is reported as the character of that code.
      {"\xc3\xa9", "Invalid character '\xc3\x83' at position 0", false},
      {"0\x80", "Invalid character '\\u{80}' at position 1", false},
  };
  for (const auto& c : cases) {
    auto r = hex::decode(c.input);
    if (c.ok) {
      ASSERT_TRUE(std::holds_alternative<Bytes>(r)) << c.input;
      EXPECT_EQ(hex::encode(std::get<Bytes>(r)), c.expect);
    } else {
      ASSERT_TRUE(std::holds_alternative<hex::Error>(r)) << c.input;
      EXPECT_EQ(hex::to_string(std::get<hex::Error>(r)), c.expect);
    }
  }
}

TEST(Hex, EncodeIsLowercaseAndRoundTrips) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = hex::encode(all);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  EXPECT_EQ(text.substr(text.size() - 4), "feff");
  EXPECT_EQ(std::get<Bytes>(hex::decode(text)), all);
}

TEST(Hex, DecodeIntoFixedSize) {
  Hash32 out{};
  EXPECT_EQ(hex::to_string(*hex::decode_into("abcd", out)), "Invalid string length");
  EXPECT_EQ(hex::to_string(*hex::decode_into("abc", out)), "Odd number of digits");
  EXPECT_FALSE(hex::decode_into(std::string(64, 'A'), out).has_value());
  EXPECT_EQ(out[31], 0xAA);
}

// Every byte value at positions inside and after the 32-digit blocks the decoder takes at once:
// a digit decodes to its value, anything else is reported at its own position.
TEST(Hex, EveryByteAtEveryBlockPosition) {
  auto digit_value = [](int b) -> int {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
  };
  for (const std::size_t at : {0u, 1u, 15u, 16u, 31u, 32u, 47u, 63u, 64u, 69u}) {
    for (int b = 0; b < 256; ++b) {
      std::string text(70, '0');
      text[at] = static_cast<char>(b);
      text[at % 2 == 0 ? at + 1 : at - 1] = 'f';  // the other digit of the byte
      const auto r = hex::decode(text);
      const int v = digit_value(b);
      if (v < 0) {
        ASSERT_TRUE(std::holds_alternative<hex::Error>(r)) << at << " " << b;
        const auto* ic = std::get_if<hex::InvalidCharacter>(&std::get<hex::Error>(r));
        ASSERT_NE(ic, nullptr);
        EXPECT_EQ(ic->character, static_cast<std::uint32_t>(b));
        EXPECT_EQ(ic->index, at);
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<Bytes>(r)) << at << " " << b;
      const Bytes& bytes = std::get<Bytes>(r);
      ASSERT_EQ(bytes.size(), 35u);
      for (std::size_t k = 0; k < bytes.size(); ++k) {
        const int expect = k != at / 2 ? 0 : at % 2 == 0 ? (v << 4) | 0xF : 0xF0 | v;
        ASSERT_EQ(bytes[k], expect) << at << " " << b << " byte " << k;
      }
    }
  }
}

// With two non-digits, the first in text order is named, wherever the blocks split the text.
TEST(Hex, FirstOfTwoNonDigits) {
  std::string text(96, 'a');
  text[70] = 'x';
  text[40] = 'y';
  EXPECT_EQ(hex::to_string(std::get<hex::Error>(hex::decode(text))), "Invalid character 'y' at position 40");
}

// decode_exact reports what decode() and then a length check would.
TEST(Hex, DecodeExactOrder) {
  struct Case {
    std::string input;
    std::size_t size;
    std::string expect;  // hex of the decoded bytes, or the error text
  };
  const Case cases[] = {
      {"ABcd", 2, "abcd"},
      {"", 0, ""},
      {"abc", 2, "Odd number of digits"},
      {"abc", 1, "Odd number of digits"},
      {"zz00", 1, "Invalid character 'z' at position 0"},  // a bad digit before the length
      {"00zz", 1, "Invalid character 'z' at position 2"},
      {"0g", 1, "Invalid character 'g' at position 1"},
      {"0000", 1, "Invalid string length"},
      {"00", 2, "Invalid string length"},
      {std::string(64, 'F'), 32, std::string(64, 'f')},
  };
  for (const auto& c : cases) {
    Bytes out(c.size);
    const auto err = hex::decode_exact(c.input, out);
    EXPECT_EQ(err ? hex::to_string(*err) : hex::encode(out), c.expect) << c.input;
  }
}

}  // namespace
}  // namespace vantorel
