/*
 * Pins the JSON text of the peer messages in both directions, the four-byte length in front of it,
 * and the exact wording of decoding errors. Expected bodies are written out as literals, so that
 * an encoder and decoder that changed together would still be caught, and round trips cover larger
 * or less regular values. The last tests hold BlocksResponseBudget, which predicts the length of a
 * reply as blocks are added, against the real encoder and against the limits on frame size and
 * block count.
 */
#include "node/p2p_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vantorel {
namespace {

ByteView view(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// An encoding failure is recorded here and yields an empty string, so the caller's comparison
// fails too instead of throwing.
std::string body_of(const P2pMessage& m) {
  auto r = encode_body(m);
  EXPECT_TRUE(std::holds_alternative<std::string>(r));
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "";
}

// Also the template for the node_id tests, which copy it and replace that one field.
const Hello kEmptyChainHello{PROTOCOL_VERSION, P2P_MAGIC, "vantorel-node-9000", 0, Hash32{}};
constexpr std::string_view kEmptyChainHelloBody =
    R"({"Hello":{"protocol_version":1,"magic":[86,65,78,84],"node_id":"vantorel-node-9000","tip_height":0,)"
    R"("tip_hash":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}})";

// The values are repeated as literals on purpose: changing a constant changes what peers see on
// the wire, and must fail here. The magic in hexadecimal equals the 86,65,78,84 in the JSON
// bodies.
TEST(P2pMessage, ConstantsAreTheWireValues) {
  EXPECT_EQ(MAX_FRAME_SIZE, 8'388'608u);
  EXPECT_EQ(PROTOCOL_VERSION, 1u);
  EXPECT_EQ(P2P_MAGIC, (std::array<std::uint8_t, 4>{0x56, 0x41, 0x4E, 0x54}));
}

TEST(P2pMessage, EncodesTheExampleBodiesByteForByte) {
  struct Case {
    P2pMessage message;
    std::string_view body;
  };
  // The block bytes 0,9,10,99,100,171 sit on both sides of each change in digit count. The last
  // case uses the largest u64 and u32, which must be printed and read as integers: passing through
  // a double would round 18446744073709551615.
  const Case cases[] = {
      {GetBlocks{1, 500}, R"({"GetBlocks":{"start_height":1,"max_count":500}})"},
      {kEmptyChainHello, kEmptyChainHelloBody},
      {BroadcastTx{{0x01, 0xFF, 0x00}}, R"({"BroadcastTx":{"tx_bytes":[1,255,0]}})"},
      {BroadcastTx{{}}, R"({"BroadcastTx":{"tx_bytes":[]}})"},
      {BlocksResponse{}, R"({"BlocksResponse":{"blocks_payload":[]}})"},
      {BlocksResponse{{{1, 2}, {}, {255}}}, R"({"BlocksResponse":{"blocks_payload":[[1,2],[],[255]]}})"},
      {BroadcastBlock{{0, 9, 10, 99, 100, 171}}, R"({"BroadcastBlock":{"block_bytes":[0,9,10,99,100,171]}})"},
      {GetBlocks{18446744073709551615u, 4294967295u},
       R"({"GetBlocks":{"start_height":18446744073709551615,"max_count":4294967295}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(body_of(c.message), c.body);
    // The same literal is decoded again, so each case checks both directions without relying on
    // the encoder's output.
    auto decoded = decode_message(view(c.body));
    ASSERT_TRUE(std::holds_alternative<P2pMessage>(decoded)) << c.body;
    EXPECT_EQ(std::get<P2pMessage>(decoded), c.message) << c.body;
  }
  EXPECT_EQ(kEmptyChainHelloBody.size(), 177u);
}

TEST(P2pMessage, FrameIsTheBigEndianLengthFollowedByTheBody) {
  const Bytes frame = std::get<Bytes>(encode_frame(GetBlocks{1, 500}));
  // The length counts the body alone: 48 characters give 0x30, and the four header bytes are not
  // included.
  ASSERT_EQ(frame.size(), 4u + 48u);
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{0x00, 0x00, 0x00, 0x30}));
  EXPECT_EQ(std::string(frame.begin() + 4, frame.end()), R"({"GetBlocks":{"start_height":1,"max_count":500}})");

  const Bytes hello = std::get<Bytes>(encode_frame(kEmptyChainHello));
  EXPECT_EQ(Bytes(hello.begin(), hello.begin() + 4), (Bytes{0x00, 0x00, 0x00, 0xB1}));  // 177

  // A body above MAX_FRAME_SIZE is framed all the same, with its length in all four bytes.
  const Bytes big = std::get<Bytes>(encode_frame(BroadcastBlock{Bytes(0x300000, 0xAB)}));
  // 0x300000 bytes at four characters each, less one comma and plus 37 characters around the
  // values, make 12,582,948, or 0xC00024. The header is therefore 00 C0 00 24, which would come
  // out wrong if the length were cut to 16 bits.
  const std::size_t body = big.size() - 4;
  EXPECT_GT(body, MAX_FRAME_SIZE);
  EXPECT_EQ(Bytes(big.begin(), big.begin() + 4),
            (Bytes{static_cast<std::uint8_t>(body >> 24), static_cast<std::uint8_t>(body >> 16),
                   static_cast<std::uint8_t>(body >> 8), static_cast<std::uint8_t>(body)}));
}

TEST(P2pMessage, NodeIdEscapesAndReadsBack) {
  struct Case {
    std::string node_id;
    std::string_view json;  // as written between the quotes
  };
  const Case cases[] = {
      {"a\"b\\c", R"(a\"b\\c)"},
      {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {std::string("\x00\x01\x1f", 3), R"(\u0000\u0001\u001f)"},
      {"/\x7f", "/\x7f"},
      {"n\xc5\x93ud \xf0\x9f\x8c\xb3", "n\xc5\x93ud \xf0\x9f\x8c\xb3"},  // UTF-8 as is
  };
  for (const Case& c : cases) {
    Hello h = kEmptyChainHello;
    h.node_id = c.node_id;
    const std::string body = body_of(h);
    // The search includes both quotes and the comma after the value, so extra characters at either
    // end of the escaped text would make it fail.
    EXPECT_NE(body.find("\"node_id\":\"" + std::string(c.json) + "\","), std::string::npos) << body;
    auto back = decode_message(view(body));
    ASSERT_TRUE(std::holds_alternative<P2pMessage>(back)) << body;
    EXPECT_EQ(std::get<Hello>(std::get<P2pMessage>(back)).node_id, c.node_id);
  }
}

TEST(P2pMessage, ANodeIdThatIsNotUtf8CannotBeEncoded) {
  // The first is a byte that cannot occur in UTF-8, the second a two-byte lead followed by an
  // ordinary character, the third an encoded surrogate. JSON text has to be UTF-8 and bytes above
  // 0x7f are written as they are, so encoding has to refuse these.
  for (const std::string bad : {"\xff", "\xc3\x28", "\xed\xa0\x80" /* a surrogate */}) {
    Hello h = kEmptyChainHello;
    h.node_id = bad;
    auto r = encode_frame(h);
    ASSERT_TRUE(std::holds_alternative<P2pError>(r));
    EXPECT_EQ(std::get<P2pError>(r).kind, P2pErrorKind::InvalidData);
  }
}

TEST(P2pMessage, DecodingAcceptsEveryAllowedForm) {
  const P2pMessage get_blocks = GetBlocks{1, 500};
  struct Case {
    std::string_view body;
    P2pMessage expect;
  };
  const Case cases[] = {
      {R"({"GetBlocks":{"max_count":500,"start_height":1}})", get_blocks},            // any member order
      {R"({"GetBlocks":[1,500]})", get_blocks},                                       // array form
      {R"({"GetBlocks":{"start_height":1,"max_count":500,"extra":[1,2]}})", get_blocks},  // extra skipped
      {R"({"GetBlocks":{"extra":{"a":[null,true,"x"]},"start_height":1,"max_count":500}})", get_blocks},
      {" \t\r\n{ \"GetBlocks\" : [ 1 , 500 ] }\n \r\t", get_blocks},  // white space around and between tokens
      {R"({"BroadcastTx":[[1,255,0]]})", BroadcastTx{{1, 255, 0}}},
      {R"({"BlocksResponse":[[[7],[]]]})", BlocksResponse{{{7}, {}}}},
      {R"({"Hello":[1,[86,65,78,84],"n\u00e9\ud83c\udf33",5,[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]]})",
       Hello{1, P2P_MAGIC, "n\xc3\xa9\xf0\x9f\x8c\xb3", 5, [] {
               Hash32 h{};
               // Matches the thirty-two ones at the end of the JSON array.
               h.fill(1);
               return h;
             }()}},
      // Values the receiver checks later (version, magic) are not judged here.
      {R"({"Hello":{"protocol_version":2,"magic":[0,0,0,0],"node_id":"","tip_height":0,"tip_hash":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}})",
       Hello{2, {}, "", 0, {}}},
  };
  for (const Case& c : cases) {
    auto r = decode_message(view(c.body));
    ASSERT_TRUE(std::holds_alternative<P2pMessage>(r)) << c.body << "\n" << to_string(std::get<P2pError>(r));
    EXPECT_EQ(std::get<P2pMessage>(r), c.expect) << c.body;
  }
}

TEST(P2pMessage, DecodingRefusesEverythingElse) {
  // Each refusal with the reader's full description, so that a case cannot pass for another
  // reason than the one it stands for.
  constexpr std::string_view kVariants =
      "expected one of `Hello`, `GetBlocks`, `BlocksResponse`, `BroadcastBlock`, `BroadcastTx`";
  // The body is a std::string because some cases are assembled from pieces at run time.
  struct Case {
    std::string body;
    std::string text;
  };
  // Exactly 32 values, a valid tip_hash. Appending ",0" makes the 33-value case, and the cases
  // that fail on node_id use it so that the hash cannot be the cause.
  const std::string zeros32 = "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0";
  // The prefix of a text is the path to the value: names in the object form, indexes in the array
  // form, so Hello[4] is tip_hash and blocks_payload[1][1] the second value of the second block.
  // Columns count from 1 and often point at the last character read: in
  // {"BroadcastTx":{"tx_bytes":[256]}} the number fills columns 29 to 31, and 31 is reported. A
  // fixed array that is too short fails at its closing bracket with a length error, one too long
  // at the surplus value with trailing characters.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"GetBlocks":{"start_height":1}})", "GetBlocks: missing field `max_count` at line 1 column 31"},
      {R"({"GetBlocks":{"start_height":1,"max_count":500,"start_height":2}})",
       "GetBlocks: duplicate field `start_height` at line 1 column 61"},
      {R"({"GetBlocks":[1]})",
       "GetBlocks: invalid length 1, expected struct variant P2pMessage::GetBlocks with 2 elements at line 1 column 16"},
      {R"({"GetBlocks":[1,500,3]})", "GetBlocks: trailing characters at line 1 column 21"},
      {R"("Hello")", "Hello: invalid type: unit variant, expected struct variant"},
      {R"({"Ping":{}})", "unknown variant `Ping`, " + std::string(kVariants) + " at line 1 column 7"},
      {R"({"getblocks":[1,500]})", "unknown variant `getblocks`, " + std::string(kVariants) + " at line 1 column 12"},
      {R"({"GETBLOCKS":[1,500]})", "unknown variant `GETBLOCKS`, " + std::string(kVariants) + " at line 1 column 12"},
      {R"({"GetBlocks":[1,500],"Hello":[]})", "expected value at line 1 column 20"},  // two variant keys
      {R"({})", "expected value at line 1 column 2"},
      {R"([])", "expected value at line 1 column 1"},
      {R"(null)", "expected value at line 1 column 1"},
      {R"(1)", "expected value at line 1 column 1"},
      {"\xef\xbb\xbf{\"GetBlocks\":[1,500]}", "expected value at line 1 column 1"},  // byte order mark
      {R"({"GetBlocks":[1,500]},)", "trailing characters at line 1 column 22"},      // stray character
      {R"({"GetBlocks":[1,500]}{"GetBlocks":[1,500]})", "trailing characters at line 1 column 22"},  // a second message
      {R"({"GetBlocks":[1,500]} x)", "trailing characters at line 1 column 23"},
      {R"({"GetBlocks":{"start_height":1,"max_count":4294967296}})",
       "GetBlocks.max_count: invalid value: integer `4294967296`, expected u32 at line 1 column 53"},
      {R"({"GetBlocks":{"start_height":18446744073709551616,"max_count":1}})",
       "GetBlocks.start_height: invalid type: floating point `18446744073709552000`, expected u64 at line 1 column 49"},
      {R"({"GetBlocks":{"start_height":-1,"max_count":1}})",
       "GetBlocks.start_height: invalid value: integer `-1`, expected u64 at line 1 column 31"},
      {R"({"GetBlocks":{"start_height":1.0,"max_count":1}})",
       "GetBlocks.start_height: invalid type: floating point `1`, expected u64 at line 1 column 32"},
      {R"({"GetBlocks":{"start_height":1e2,"max_count":1}})",
       "GetBlocks.start_height: invalid type: floating point `100`, expected u64 at line 1 column 32"},
      {R"({"GetBlocks":{"start_height":01,"max_count":1}})", "GetBlocks.start_height: invalid number at line 1 column 31"},
      {R"({"GetBlocks":{"start_height":"1","max_count":1}})",
       "GetBlocks.start_height: invalid type: string \"1\", expected u64 at line 1 column 32"},
      {R"({"GetBlocks":{"start_height":null,"max_count":1}})",
       "GetBlocks.start_height: invalid type: null, expected u64 at line 1 column 33"},
      {R"({"GetBlocks":null})",
       "GetBlocks: invalid type: null, expected struct variant P2pMessage::GetBlocks at line 1 column 17"},
      {R"({"BroadcastTx":{"tx_bytes":[256]}})",
       "BroadcastTx.tx_bytes[0]: invalid value: integer `256`, expected u8 at line 1 column 31"},
      {R"({"BroadcastTx":{"tx_bytes":[-1]}})",
       "BroadcastTx.tx_bytes[0]: invalid value: integer `-1`, expected u8 at line 1 column 30"},
      {R"({"BroadcastTx":{"tx_bytes":"AQ=="}})",
       "BroadcastTx.tx_bytes: invalid type: string \"AQ==\", expected a sequence at line 1 column 33"},
      {R"({"BroadcastTx":{"tx_bytes":null}})",
       "BroadcastTx.tx_bytes: invalid type: null, expected a sequence at line 1 column 31"},
      {R"({"BroadcastTx":{"tx_bytes":[1,null]}})",
       "BroadcastTx.tx_bytes[1]: invalid type: null, expected u8 at line 1 column 34"},
      {R"({"BlocksResponse":{"blocks_payload":[[1],[2,256]]}})",
       "BlocksResponse.blocks_payload[1][1]: invalid value: integer `256`, expected u8 at line 1 column 47"},
      {R"({"BlocksResponse":{"blocks_payload":[[1],null]}})",
       "BlocksResponse.blocks_payload[1]: invalid type: null, expected a sequence at line 1 column 45"},
      {R"({"Hello":{"protocol_version":1,"magic":[86,65,78],"node_id":"x","tip_height":0,"tip_hash":[]}})",
       "Hello.magic: invalid length 3, expected an array of length 4 at line 1 column 49"},
      {R"({"Hello":{"protocol_version":1,"magic":[86,65,78,84,0],"node_id":"x","tip_height":0,"tip_hash":[]}})",
       "Hello.magic: trailing characters at line 1 column 53"},
      {R"({"Hello":[1,[86,65,78,84],"x",0,[0,0,0]]})",  // tip_hash of 3
       "Hello[4]: invalid length 3, expected an array of length 32 at line 1 column 39"},
      {R"({"Hello":[1,[86,65,78,84],"x",0,[)" + zeros32 + ",0]]}",  // tip_hash of 33
       "Hello[4]: trailing characters at line 1 column 98"},
      {R"({"Hello":{"protocol_version":1,"magic":[86,65,78,84],"node_id":null,"tip_height":0,"tip_hash":[)" + zeros32 +
           "]}}",
       "Hello.node_id: invalid type: null, expected a string at line 1 column 67"},
      {R"({"Hello":[1,[86,65,78,84],"\ud800",0,[)" + zeros32 + "]]}",
       "Hello[2]: unexpected end of hex escape at line 1 column 34"},
      {"{\"Hello\":[1,[86,65,78,84],\"\xff\",0,[" + zeros32 + "]]}",
       "Hello[2]: invalid unicode code point at line 1 column 29"},
  };
  // Integers fail in two ways. 4294967296 is read as an integer and then found too large for u32,
  // an invalid value. 18446744073709551616 is one more than u64 can hold, so it is read as
  // floating point and refused as the wrong type, with its digits rounded in the text.
  for (const Case& c : cases) {
    auto r = decode_message(view(c.body));
    ASSERT_TRUE(std::holds_alternative<P2pError>(r)) << c.body;
    const P2pError& e = std::get<P2pError>(r);
    EXPECT_EQ(e.kind, P2pErrorKind::InvalidData) << c.body;
    EXPECT_EQ(e.text, c.text) << c.body;
  }
}

TEST(P2pMessage, ABlocksResponseHoldsAtMostTheLargestBatch) {
  // Empty byte strings, the cheapest elements: the largest count reads, one more does not.
  auto list_of = [](std::size_t n) {
    std::string body = R"({"BlocksResponse":{"blocks_payload":[)";
    for (std::size_t i = 0; i < n; ++i) body += i == 0 ? "[]" : ",[]";
    return body + "]}}";
  };
  // The temporary string lives until the end of this full expression, so the view stays valid
  // while decode_message reads it.
  const auto full = decode_message(view(list_of(MAX_BLOCKS_PER_RESPONSE)));
  ASSERT_TRUE(std::holds_alternative<P2pMessage>(full));
  EXPECT_EQ(std::get<BlocksResponse>(std::get<P2pMessage>(full)).blocks_payload.size(), MAX_BLOCKS_PER_RESPONSE);
  const auto over = decode_message(view(list_of(MAX_BLOCKS_PER_RESPONSE + 1)));
  // The text before the list is 37 characters and 500 empty strings with their commas take 1,499,
  // so column 1537 is the comma after the 500th. The list is refused there, before element 501 is
  // read.
  ASSERT_TRUE(std::holds_alternative<P2pError>(over));
  EXPECT_EQ(std::get<P2pError>(over).text,
            "BlocksResponse.blocks_payload: too many elements, expected at most 500 at line 1 column 1537");
}

TEST(P2pMessage, EveryVariantRoundTrips) {
  Hash32 tip{};
  // The values run down from 255 to 224 and are all different, so a swapped or shifted byte would
  // show.
  for (std::size_t i = 0; i < tip.size(); ++i) tip[i] = static_cast<std::uint8_t>(255 - i);
  // Holds each byte value once, which covers one, two and three digits.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const P2pMessage messages[] = {
      Hello{PROTOCOL_VERSION, P2P_MAGIC, "vantorel-node-65535", 18446744073709551615u, tip},
      GetBlocks{0, 0},
      BlocksResponse{{all, {}, Bytes(150'000, 0xAB)}},
      BroadcastBlock{all},
      BroadcastTx{{}},
  };
  for (const P2pMessage& m : messages) {
    const Bytes frame = std::get<Bytes>(encode_frame(m));
    // Skips the four length bytes, since decode_message takes the body alone. The view points into
    // frame, which outlives the call.
    auto back = decode_message(ByteView(frame).subspan(4));
    ASSERT_TRUE(std::holds_alternative<P2pMessage>(back)) << message_kind(m);
    EXPECT_EQ(std::get<P2pMessage>(back), m) << message_kind(m);
  }
}

// The budget's arithmetic against the encoder itself.
TEST(BlocksResponseBudget, CountsExactlyWhatTheEncoderWrites) {
  const std::vector<Bytes> samples = {{}, {0}, {9, 10, 99, 100, 255}, Bytes(1000, 0xAB), Bytes(333, 7)};
  for (const Bytes& b : samples) {
    // Taking away the text around the array leaves brackets, digits and commas. For
    // 9,10,99,100,255 that is 2 brackets, 11 digits and 4 commas, 17 in all.
    EXPECT_EQ(encoded_bytes_length(b), body_of(BroadcastTx{b}).size() - std::string(R"({"BroadcastTx":{"tx_bytes":}})").size());
  }
  BlocksResponseBudget budget;
  EXPECT_EQ(budget.body_length(), body_of(BlocksResponse{}).size());
  BlocksResponse taken;
  for (const Bytes& b : samples) {
    // The length is compared after every block because the first one adds just its own array,
    // while each later one adds a comma as well.
    ASSERT_TRUE(budget.try_add(b));
    taken.blocks_payload.push_back(b);
    EXPECT_EQ(budget.body_length(), body_of(taken).size());
  }
}

TEST(BlocksResponseBudget, StopsAtTheFirstBlockThatWouldPassOneFrame) {
  // 1 MiB of 0xAB is 4 MiB of JSON: two fit in 8 MiB, a third does not, nor anything after it.
  const Bytes big(1 << 20, 0xAB);
  BlocksResponseBudget budget;
  EXPECT_TRUE(budget.try_add(big));
  EXPECT_TRUE(budget.try_add(Bytes(100, 0)));
  const std::size_t before = budget.body_length();
  // The first large block takes 4,194,305 characters with its brackets and the small one 201 plus
  // a comma, so the body stands at 4,194,547 including the 40 of an empty reply. A second large
  // block with its comma would bring it to 8,388,853, which is 245 above the limit.
  EXPECT_FALSE(budget.try_add(big));
  EXPECT_FALSE(budget.try_add(Bytes{1}));  // closed: no gap is ever left in a reply
  // A refused block must leave the count as it was, since the caller's reply does not contain it.
  EXPECT_EQ(budget.body_length(), before);
  EXPECT_LE(before, MAX_FRAME_SIZE);

  // A body of exactly MAX_FRAME_SIZE is still taken; one character more is not. The array's
  // inside has room for 8,388,566 characters: one two-digit value, then single digits.
  const std::size_t inside = MAX_FRAME_SIZE - BlocksResponseBudget::EMPTY_BLOCKS_RESPONSE_LENGTH - 2;
  // The 2 taken off above are the block's own brackets. Half of 8,388,566 is 4,194,283 values; as
  // single digits with commas they take 8,388,565 characters, one short.
  Bytes exact(inside / 2, 1);
  // The second digit supplies the missing character, so the body is exactly 8,388,608 long.
  exact[0] = 10;
  BlocksResponseBudget fits;
  EXPECT_TRUE(fits.try_add(exact));
  EXPECT_EQ(fits.body_length(), MAX_FRAME_SIZE);
  // A third digit makes it 8,388,609, the smallest possible excess. A fresh budget is used because
  // the other has already taken a block.
  exact[0] = 100;
  BlocksResponseBudget over;
  EXPECT_FALSE(over.try_add(exact));
}

TEST(BlocksResponseBudget, StopsAtTheLargestBatchHoweverSmallTheBlocks) {
  BlocksResponseBudget budget;
  // 500 blocks written as [1] make a body of only 2,039 characters, so the refusal that follows
  // comes from the count and not from the size.
  for (std::uint32_t i = 0; i < MAX_BLOCKS_PER_RESPONSE; ++i) ASSERT_TRUE(budget.try_add(Bytes{1}));
  EXPECT_FALSE(budget.try_add(Bytes{1}));
}

TEST(BlocksResponseBudget, ABlockThatFitsNoFrameLeavesTheReplyEmpty) {
  BlocksResponseBudget budget;
  // 4,194,304 zeros need 8,388,607 characters with commas and 2 for the brackets, one more than a
  // frame holds even before the surrounding text.
  EXPECT_FALSE(budget.try_add(Bytes(MAX_FRAME_SIZE / 2, 0)));
  // A refusal closes the budget even when nothing has been taken yet, so this tiny block is turned
  // away too and the reply keeps its empty length.
  EXPECT_FALSE(budget.try_add(Bytes{1}));
  EXPECT_EQ(budget.body_length(), BlocksResponseBudget::EMPTY_BLOCKS_RESPONSE_LENGTH);
}

}  // namespace
}  // namespace vantorel
