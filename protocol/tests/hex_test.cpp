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

}  // namespace
}  // namespace vantorel
