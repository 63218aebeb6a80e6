// Compact and pretty writing: escaping, numbers, byte arrays, records in declared order, and
// a read-back of what was written.
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "json/reader.hpp"
#include "json/tests/request_types.hpp"

namespace vantorel::json {
namespace {

// Starts from an empty string, so the result is exactly what append_string() adds, with both
// quotes.
std::string written(std::string_view s) {
  std::string out;
  append_string(out, s);
  return out;
}

TEST(Writer, EscapesStringsLikeTheReference) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The case with byte 0x00 passes its length, 3, because a plain literal would end at the first
  // byte. 0x7f, the slash and multi-byte UTF-8 are expected unchanged.
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/", "\"\x7f/\""},
      {"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.in), c.out);
}

TEST(Writer, EscapesEveryControlCharacterAndNothingElseBelow0x80) {
  const std::map<char, std::string> named = {{'\b', "\\b"}, {'\t', "\\t"}, {'\n', "\\n"}, {'\f', "\\f"},
                                             {'\r', "\\r"}, {'"', "\\\""},  {'\\', "\\\\"}};
  // The counter is an int: where char is signed its largest value is 127, so a char counter would
  // never reach 0x80.
  for (int c = 0; c < 0x80; ++c) {
    const char ch = static_cast<char>(c);
    std::string expected;
    if (auto it = named.find(ch); it != named.end()) {
      expected = it->second;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));  // lowercase hex digits
      expected = buf;
    } else {
      expected = std::string(1, ch);
    }
    // Building the string from a count and a character keeps byte 0 as a one-byte input.
    EXPECT_EQ(written(std::string(1, ch)), "\"" + expected + "\"") << "byte " << c;
  }
  // Fixed texts with the hex digits a and b pin the lowercase form without relying on snprintf.
  EXPECT_EQ(written("\x0b\x1a"), R"("\u000b\u001a")");
}

TEST(Writer, WritesCompactValues) {
  std::string out;
  Writer w(out);
  const std::uint8_t b[] = {1, 255, 0};
  // The number is the largest 64-bit value, 20 digits long. The empty containers inside "a" check
  // that commas are tracked per level: closing one must not lose the outer array's state.
  w.begin_object()
      .key("n")
      .number(18446744073709551615ULL)
      .key("t")
      .boolean(true)
      .key("f")
      .boolean(false)
      .key("z")
      .null()
      .key("b")
      .bytes(b)
      .key("e")
      .bytes({})
      .key("a")
      .begin_array()
      .begin_object()
      .end_object()
      .string("x")
      .begin_array()
      .end_array()
      .end_array()
      .end_object();
  EXPECT_EQ(out, R"({"n":18446744073709551615,"t":true,"f":false,"z":null,"b":[1,255,0],"e":[],"a":[{},"x",[]]})");
}

TEST(Writer, EncodesPeerMessagesAsTaggedObjects) {
  using testing::kP2pMessage;
  using testing::P2pMessage;
  EXPECT_EQ(encode(P2pMessage{testing::GetBlocks{1, 500}}, kP2pMessage),
            R"({"GetBlocks":{"start_height":1,"max_count":500}})");
  EXPECT_EQ(encode(P2pMessage{testing::BroadcastTx{{1, 255, 0}}}, kP2pMessage), R"({"BroadcastTx":{"tx_bytes":[1,255,0]}})");
  // An empty list still produces its key and [], so no field is left out for being empty.
  EXPECT_EQ(encode(P2pMessage{testing::BroadcastTx{}}, kP2pMessage), R"({"BroadcastTx":{"tx_bytes":[]}})");
  EXPECT_EQ(encode(P2pMessage{testing::BlocksResponse{}}, kP2pMessage), R"({"BlocksResponse":{"blocks_payload":[]}})");
  EXPECT_EQ(encode(P2pMessage{testing::BlocksResponse{{{1}, {}}}}, kP2pMessage),
            R"({"BlocksResponse":{"blocks_payload":[[1],[]]}})");

  // The last initialiser leaves tip_hash all zero; its 32 digits, 31 commas and two brackets make
  // 65 characters of the body.
  testing::Hello hello{1, {86, 65, 78, 84}, "vantorel-node-9000", 0, {}};
  std::string body = encode(P2pMessage{hello}, kP2pMessage);
  EXPECT_EQ(body,
            R"({"Hello":{"protocol_version":1,"magic":[86,65,78,84],"node_id":"vantorel-node-9000","tip_height":0,)"
            R"("tip_hash":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}})");
  EXPECT_EQ(body.size(), 177U);
}

TEST(Writer, ReadsBackWhatItWrites) {
  // The node id is six bytes: a letter, a control byte, a quote, a backslash and a two-byte UTF-8
  // character, so both escaped and raw text make the round trip.
  testing::Hello hello{7, {1, 2, 3, 4}, std::string("n\x01\"\\\xc3\xa9", 6), 99, {}};
  // A non-zero last byte shows that the array is read to its end and not just left at its zero
  // default.
  hello.tip_hash[31] = 200;
  auto r = decode(encode(testing::P2pMessage{hello}, testing::kP2pMessage), testing::kP2pMessage);
  // The message is evaluated only when the assertion fails; on success std::get<Error> would
  // throw.
  ASSERT_TRUE(std::holds_alternative<testing::P2pMessage>(r)) << std::get<Error>(r).message;
  const auto& back = std::get<testing::Hello>(std::get<testing::P2pMessage>(r));
  EXPECT_EQ(back.node_id, hello.node_id);
  EXPECT_EQ(back.magic, hello.magic);
  EXPECT_EQ(back.tip_hash, hello.tip_hash);
  EXPECT_EQ(back.tip_height, 99U);

  testing::TxSubmitRequest tx{"a", "b", "c", 1, "d", "e", "f", 2, "g", 3, {"h", "i"}};
  std::string text = encode(tx, testing::kTxSubmitRequest);
  EXPECT_EQ(text,
            R"({"public_inputs_hex":"a","sender_public_key_hex":"b","signature_hex":"c","input_value":1,)"
            R"("input_blinding_hex":"d","spending_secret_hex":"e","output_owner":"f","output_value":2,)"
            R"("output_blinding_hex":"g","merkle_leaf_index":3,"merkle_siblings_hex":["h","i"]})");
  // The values are pinned by the text above, so this checks that the reader accepts it as the same
  // record type.
  EXPECT_TRUE(std::holds_alternative<testing::TxSubmitRequest>(decode(text, testing::kTxSubmitRequest)));
}

TEST(Writer, PrettyStyleIsTheWalletFileLayout) {
  testing::EncryptedVault v{1, "argon2id_chacha20poly1305", "00", "11", "22"};
  EXPECT_EQ(encode(v, testing::kEncryptedVault, Style::pretty),
            "{\n  \"version\": 1,\n  \"kdf\": \"argon2id_chacha20poly1305\",\n  \"salt_hex\": \"00\",\n"
            "  \"nonce_hex\": \"11\",\n  \"ciphertext_hex\": \"22\"\n}");

  // Bytes go one per line in pretty style, while empty containers stay closed on the same line.
  std::string out;
  Writer w(out, Style::pretty);
  const std::uint8_t b[] = {1, 2};
  w.begin_object().key("a").bytes(b).key("e").begin_array().end_array().key("o").begin_object().end_object().end_object();
  EXPECT_EQ(out, "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"e\": [],\n  \"o\": {}\n}");
}

}  // namespace
}  // namespace vantorel::json
