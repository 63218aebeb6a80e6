// Decoding into typed records: accepted forms, and the exact error texts and kinds for the
// cases the HTTP interface, the peer protocol and the wallet files rely on.
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/tests/request_types.hpp"

namespace vantorel::json {
namespace {

using testing::decode_named;

// One failing input with the outcome expected for it. There is no way to mark a body as
// acceptable, so bodies that decode belong in the `Reader` tests further down.
struct Case {
  const char* type;
  // A `std::string` rather than a literal pointer, because some bodies are joined at run time from
  // `zeros()`.
  std::string body;
  ErrorKind kind;
  // Complete message, compared whole: field path, text and position. A change in where the reader
  // stops breaks a case even if the wording stays the same. The four bytes `{"a"`, for instance,
  // must end at column 4.
  const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `Case`. Without it a failing case would be listed as a dump of the struct's raw bytes instead of
// its type and body.
void PrintTo(const Case& c, std::ostream* os) { *os << c.type << " " << c.body; }

// Carries no state of its own. The three instantiations below share it, so each of their cases
// runs through the single test body that follows.
class ReaderErrorText : public ::testing::TestWithParam<Case> {};

// Runs one case through the type-erased path: `decode_named` takes the record type by name, which
// lets one table mix many types.
TEST_P(ReaderErrorText, MatchesExactly) {
  const Case& c = GetParam();
  auto err = decode_named(c.type, byte_view(c.body));
  // Has to be a fatal check, since the next lines dereference the optional and that is undefined
  // when decoding succeeded.
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message, c.text);
  // Checked separately from the text because callers choose their response by kind. Both checks
  // are non-fatal, so a wrong text does not hide a wrong kind.
  EXPECT_EQ(err->kind, c.kind);
}

// Short names keep the tables readable. The line between the two kinds can be fine: for a u64
// field `01` is `S`, as JSON forbids the leading zero, while `-0` is `D`, a legal number that does
// not fit the type.
constexpr ErrorKind S = ErrorKind::syntax;
constexpr ErrorKind D = ErrorKind::data;

// Returns `n` zeros joined by commas, without brackets, so callers can append more elements. The
// result has 2n-1 characters, or none when `n` is 0 or less. The columns in the tables depend on
// this: `{"initial_state_root":[` takes 23 bytes and `zeros(31)` 61, which puts the closing
// bracket at column 85.
std::string zeros(int n) {
  std::string s;
  // The comma goes before each element except the first, so no trailing comma is left for the
  // reader to reject.
  for (int k = 0; k < n; ++k) s += k == 0 ? "0" : ",0";
  return s;
}

// Every text here was checked against the reference reader.
INSTANTIATE_TEST_SUITE_P(
    RequestBodies, ReaderErrorText,
    ::testing::Values(
        Case{"TxSubmitRequest", "", S, "EOF while parsing a value at line 1 column 0"},
        Case{"TxSubmitRequest", " ", S, "EOF while parsing a value at line 1 column 1"},
        Case{"TxSubmitRequest", "{}", D, "missing field `public_inputs_hex` at line 1 column 2"},
        Case{"TxSubmitRequest", "{\"a\":1,\"a\":2}", D, "missing field `public_inputs_hex` at line 1 column 13"},
        Case{"TxSubmitRequest", "{\"input_value\":1,\"input_value\":2}", D,
             "duplicate field `input_value` at line 1 column 30"},
        Case{"TxSubmitRequest", "[]", D,
             "invalid length 0, expected struct TxSubmitRequest with 11 elements at line 1 column 2"},
        Case{"TxSubmitRequest", R"(["a","b","c",1,"e","f","g",1,"i",1,[],5])", S,
             "trailing characters at line 1 column 39"},
        Case{"TxSubmitRequest", R"(["a","b","c",1,"e","f","g",1,"i",1,[]] x)", S,
             "trailing characters at line 1 column 40"},
        Case{"TxSubmitRequest", "[1]", D, "[0]: invalid type: integer `1`, expected a string at line 1 column 2"},
        Case{"TxSubmitRequest", "null", D, "invalid type: null, expected struct TxSubmitRequest at line 1 column 4"},
        Case{"TxSubmitRequest", "\"x\"", D,
             "invalid type: string \"x\", expected struct TxSubmitRequest at line 1 column 3"},
        Case{"TxSubmitRequest", "1.5", D,
             "invalid type: floating point `1.5`, expected struct TxSubmitRequest at line 1 column 3"},
        Case{"TxSubmitRequest", "-1", D, "invalid type: integer `-1`, expected struct TxSubmitRequest at line 1 column 2"},
        Case{"TxSubmitRequest", "true", D,
             "invalid type: boolean `true`, expected struct TxSubmitRequest at line 1 column 4"},
        Case{"TxSubmitRequest", R"({"input_value":"x"})", D,
             "input_value: invalid type: string \"x\", expected u64 at line 1 column 18"},
        Case{"TxSubmitRequest", R"({"merkle_siblings_hex":["a",1]})", D,
             "merkle_siblings_hex[1]: invalid type: integer `1`, expected a string at line 1 column 29"},
        Case{"TxSubmitRequest", R"({"input_value":18446744073709551616})", D,
             "input_value: invalid type: floating point `18446744073709552000`, expected u64 at line 1 column 35"},
        Case{"TxSubmitRequest", R"({"input_value":-1})", D,
             "input_value: invalid value: integer `-1`, expected u64 at line 1 column 17"},
        Case{"TxSubmitRequest", R"({"input_value":1e2})", D,
             "input_value: invalid type: floating point `100`, expected u64 at line 1 column 18"},
        Case{"TxSubmitRequest", R"({"input_value":-0})", D,
             "input_value: invalid type: floating point `-0`, expected u64 at line 1 column 17"},
        Case{"TxSubmitRequest", R"({"input_value":01})", S, "input_value: invalid number at line 1 column 17"},
        Case{"TxSubmitRequest", R"({"input_value":null})", D,
             "input_value: invalid type: null, expected u64 at line 1 column 19"},
        Case{"TxSubmitRequest", R"({"input_value":[]})", D,
             "input_value: invalid type: sequence, expected u64 at line 1 column 15"},
        Case{"TxSubmitRequest", R"({"input_value":{}})", D,
             "input_value: invalid type: map, expected u64 at line 1 column 15"},
        Case{"TxSubmitRequest", R"({"input_value":1e999})", S, "input_value: number out of range at line 1 column 20"},
        Case{"TxSubmitRequest", R"({"input_value":nul})", S, "input_value: expected ident at line 1 column 19"},
        Case{"TxSubmitRequest", R"({"input_value" 1})", S, "expected `:` at line 1 column 16"},
        Case{"TxSubmitRequest", R"({"input_value":1,})", S, "trailing comma at line 1 column 18"},
        Case{"TxSubmitRequest", R"({"input_value":1 "x":2})", S, "expected `,` or `}` at line 1 column 18"},
        Case{"TxSubmitRequest", "{,}", S, "key must be a string at line 1 column 2"},
        Case{"TxSubmitRequest", "{\"a\"", S, "EOF while parsing an object at line 1 column 4"},
        Case{"TxSubmitRequest", "{\"a", S, "EOF while parsing a string at line 1 column 3"},
        Case{"TxSubmitRequest", "[\"a\" 1", S, "expected `,` or `]` at line 1 column 6"},
        Case{"TxSubmitRequest", "[,", S, "[0]: expected value at line 1 column 2"},
        // Skipped values are checked for their grammar, and their errors name the unknown key.
        Case{"TxSubmitRequest", R"({"a":[1,)", S, "a: EOF while parsing a value at line 1 column 8"},
        Case{"TxSubmitRequest", R"({"a":[1,}})", S, "a: expected value at line 1 column 9"},
        Case{"TxSubmitRequest", R"({"a":{"x" 1}})", S, "a: expected `:` at line 1 column 11"},
        Case{"TxSubmitRequest", R"({"a":{1:2}})", S, "a: key must be a string at line 1 column 7"},
        Case{"TxSubmitRequest", R"({"a":"\x"})", S, "a: invalid escape at line 1 column 8"},
        Case{"TxSubmitRequest", R"({"a":-})", S, "a: invalid number at line 1 column 7"},
        // Strings.
        Case{"TxSubmitRequest", R"({"input_value":"\ud800"})", S,
             "input_value: unexpected end of hex escape at line 1 column 23"},
        Case{"TxSubmitRequest", R"({"in\u0070ut_value":"q"})", D,
             "input_value: invalid type: string \"q\", expected u64 at line 1 column 23"},
        Case{"NoteScanRequest", "{\"address\":\"a\x01\"}", S,
             "address: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
        Case{"NoteScanRequest", "{\"address\":\"\xff\"}", S,
             "address: invalid unicode code point at line 1 column 14"},
        Case{"NoteScanRequest", R"({"address":"\udc00"})", S,
             "address: lone leading surrogate in hex escape at line 1 column 18"},
        Case{"NoteScanRequest", R"({"address":1})", D,
             "address: invalid type: integer `1`, expected a string at line 1 column 12"},
        Case{"NoteScanRequest", "[]", D,
             "invalid length 0, expected struct NoteScanRequest with 1 element at line 1 column 2"},
        // Fixed and variable byte arrays, 16-bit integers.
        Case{"CheckpointProof", "{\"initial_state_root\":[" + zeros(31) + "]}", D,
             "initial_state_root: invalid length 31, expected an array of length 32 at line 1 column 85"},
        Case{"CheckpointProof", "{\"initial_state_root\":[" + zeros(33) + "]}", S,
             "initial_state_root: trailing characters at line 1 column 88"},
        Case{"CheckpointProof", R"({"initial_state_root":"ab"})", D,
             "initial_state_root: invalid type: string \"ab\", expected an array of length 32 at line 1 column 26"},
        Case{"CheckpointProof", R"({"recursive_proof_bytes":[1,256]})", D,
             "recursive_proof_bytes[1]: invalid value: integer `256`, expected u8 at line 1 column 31"},
        Case{"CheckpointProof", R"({"recursive_proof_bytes":[1 2]})", S,
             "recursive_proof_bytes: expected `,` or `]` at line 1 column 29"},
        Case{"FuzzySyncQuery", R"({"bucket_id":65536})", D,
             "bucket_id: invalid value: integer `65536`, expected u16 at line 1 column 18"},
        Case{"FuzzySyncQuery", R"({"bucket_id":-1})", D,
             "bucket_id: invalid value: integer `-1`, expected u16 at line 1 column 15"},
        Case{"EncryptedVault", R"({"version":4294967296})", D,
             "version: invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        Case{"EncryptedVault", "[1,\"a\",\"b\",\"c\"]", D,
             "invalid length 4, expected struct EncryptedVault with 5 elements at line 1 column 15"},
        Case{"PaymentReceipt", "{\n  \"amount\": -5\n}", D,
             "amount: invalid value: integer `-5`, expected u64 at line 2 column 14"}));

// How a string is shown in an "invalid type" text: printable characters as they are, the others
// (controls, format and combining marks, separators, private use, unassigned) as \u{hex}.
INSTANTIATE_TEST_SUITE_P(
    QuotedStrings, ReaderErrorText,
    ::testing::Values(
        Case{"TxSubmitRequest", "{\"input_value\":\"a\x7f\"}", D,
             "input_value: invalid type: string \"a\\u{7f}\", expected u64 at line 1 column 19"},
        Case{"TxSubmitRequest", "{\"input_value\":\"a\xc2\x85\xc2\xa0\xc2\xad\"}", D,
             "input_value: invalid type: string \"a\\u{85}\\u{a0}\\u{ad}\", expected u64 at line 1 column 24"},
        Case{"TxSubmitRequest", R"({"input_value":"a\u0300\u034f\u0378\u0600"})", D,
             "input_value: invalid type: string \"a\\u{300}\\u{34f}\\u{378}\\u{600}\", expected u64 at line 1 column 42"},
        Case{"TxSubmitRequest", R"({"input_value":"\u200b\u2028\u3000\ue000\ufeff\uffff"})", D,
             "input_value: invalid type: string \"\\u{200b}\\u{2028}\\u{3000}\\u{e000}\\u{feff}\\u{ffff}\", expected u64 "
             "at line 1 column 53"},
        Case{"TxSubmitRequest", R"({"input_value":"\udb40\udc01\udbff\udfff"})", D,
             "input_value: invalid type: string \"\\u{e0001}\\u{10ffff}\", expected u64 at line 1 column 41"},
        Case{"TxSubmitRequest", "{\"input_value\":\"\xef\xbf\xbd\xe1\x84\x80\xea\xb0\x80\xf0\x9f\x98\x80\"}", D,
             "input_value: invalid type: string \"\xef\xbf\xbd\xe1\x84\x80\xea\xb0\x80\xf0\x9f\x98\x80\", expected u64 "
             "at line 1 column 30"}));

// Peer messages: texts never leave the process, so only the outcome and the path matter.
INSTANTIATE_TEST_SUITE_P(
    PeerMessages, ReaderErrorText,
    ::testing::Values(
        Case{"P2pMessage", "", S, "EOF while parsing a value at line 1 column 0"},
        Case{"P2pMessage", R"({"GetBlocks":{"start_height":1}})", D,
             "GetBlocks: missing field `max_count` at line 1 column 31"},
        Case{"P2pMessage", "\"Hello\"", D, "Hello: invalid type: unit variant, expected struct variant"},
        Case{"P2pMessage", R"({"Ping":{}})", D,
             "unknown variant `Ping`, expected one of `Hello`, `GetBlocks`, `BlocksResponse`, `BroadcastBlock`, "
             "`BroadcastTx` at line 1 column 7"},
        Case{"P2pMessage", R"({"GetBlocks":[1,500],"Hello":[]})", S, "expected value at line 1 column 20"},
        Case{"P2pMessage", R"({"Hello":{"magic":[1,2,3]}})", D,
             "Hello.magic: invalid length 3, expected an array of length 4 at line 1 column 25"},
        Case{"P2pMessage", R"({"BlocksResponse":{"blocks_payload":[[1],[2,256]]}})", D,
             "BlocksResponse.blocks_payload[1][1]: invalid value: integer `256`, expected u8 at line 1 column 47"},
        Case{"P2pMessage", R"({"GetBlocks":{"start_height":1,"max_count":4294967296}})", D,
             "GetBlocks.max_count: invalid value: integer `4294967296`, expected u32 at line 1 column 53"},
        Case{"P2pMessage", "[]", S, "expected value at line 1 column 1"},
        Case{"P2pMessage", "\xef\xbb\xbf{}", S, "expected value at line 1 column 1"}));

// One body that combines what the object form tolerates: white space around the value, keys out of
// declared order, and an unknown key whose value nests arrays and holds each literal. `unknown`
// even appears twice, which is accepted because the duplicate rule covers declared fields only.
// All eleven declared fields must be present, or decoding would stop at the missing one.
TEST(Reader, DecodesObjectFormWithUnknownKeysAndEscapes) {
  const std::string body = R"( {
    "merkle_siblings_hex": ["aa", "b\u00e9\ud83d\ude00\n"],
    "unknown": {"deep": [[[[]]], null, true, false, -1.5e-3, "\u0000"]},
    "public_inputs_hex": "01", "sender_public_key_hex": "02", "signature_hex": "03",
    "input_value": 18446744073709551615, "input_blinding_hex": "", "spending_secret_hex": "s",
    "output_owner": "o\"\\\/\b\f\r\t", "output_value": 0, "output_blinding_hex": "ob",
    "unknown": 1, "merkle_leaf_index": 7
  } )";
  auto r = decode(body, testing::kTxSubmitRequest);
  // The streamed text is evaluated only when the assertion fails. That matters, because
  // `std::get<Error>` throws on a result that holds the record.
  ASSERT_TRUE(std::holds_alternative<testing::TxSubmitRequest>(r)) << std::get<Error>(r).message;
  const auto& tx = std::get<testing::TxSubmitRequest>(r);
  EXPECT_EQ(tx.public_inputs_hex, "01");
  // 2^64-1, the largest value the field can take. One more is read as a floating point number and
  // refused, as the `RequestBodies` table shows.
  EXPECT_EQ(tx.input_value, 18446744073709551615ULL);
  // Eight characters remain after decoding. The escaped slash `\/` becomes a plain `/`, while `\\`
  // becomes one backslash.
  EXPECT_EQ(tx.output_owner, "o\"\\/\b\f\r\t");
  EXPECT_EQ(tx.merkle_leaf_index, 7U);
  EXPECT_EQ(tx.merkle_siblings_hex, (std::vector<std::string>{"aa", "b\xc3\xa9\xf0\x9f\x98\x80\n"}));
}

TEST(Reader, DecodesArrayFormInDeclaredOrder) {
  // Eleven values, one per field, because the array form allows neither fewer nor more. They
  // differ from each other, so a value stored in the wrong field of the same type is noticed: 5 is
  // the fourth element and must land in `input_value`, 6 is the eighth and must land in
  // `output_value`.
  auto r = decode(R"(["p","k","s",5,"ib","ss","oo",6,"ob",7,["x","y"]])", testing::kTxSubmitRequest);
  ASSERT_TRUE(std::holds_alternative<testing::TxSubmitRequest>(r));
  const auto& tx = std::get<testing::TxSubmitRequest>(r);
  EXPECT_EQ(tx.signature_hex, "s");
  EXPECT_EQ(tx.input_value, 5U);
  EXPECT_EQ(tx.output_value, 6U);
  EXPECT_EQ(tx.merkle_siblings_hex.size(), 2U);
}

TEST(Reader, DecodesByteArraysAndSixteenBitFields) {
  // 31 zeros plus 255 make exactly 32 elements, the length these arrays require. The last one is
  // also the largest value a byte can hold.
  std::string root = "[" + zeros(31) + ",255]";
  auto r = decode("{\"start_height\":1,\"end_height\":2,\"initial_state_root\":" + root + ",\"final_state_root\":" +
                      root + ",\"nullifier_accumulator\":" + root +
                      ",\"total_transactions\":3,\"recursive_proof_bytes\":[]}",
                  testing::kCheckpointProof);
  ASSERT_TRUE(std::holds_alternative<testing::CheckpointProof>(r)) << std::get<Error>(r).message;
  const auto& p = std::get<testing::CheckpointProof>(r);
  // Checking both ends shows that the elements keep their order and that the whole array is
  // filled, not just its start.
  EXPECT_EQ(p.final_state_root[31], 255);
  EXPECT_EQ(p.final_state_root[0], 0);
  // Unlike the fixed arrays, a byte list may have any length, so `[]` is a valid value and not a
  // length error.
  EXPECT_TRUE(p.recursive_proof_bytes.empty());

  // 65535 is the top of the 16-bit range; the error table covers 65536, the first value refused.
  auto q = decode(R"({"bucket_id":65535,"start_leaf_index":0,"max_results":16})", testing::kFuzzySyncQuery);
  ASSERT_TRUE(std::holds_alternative<testing::FuzzySyncQuery>(q));
  EXPECT_EQ(std::get<testing::FuzzySyncQuery>(q).bucket_id, 65535);
}

// The same message is written as an object, as an array of values, and as an object with reordered
// and unknown keys. All three must give the same alternative with the same contents.
TEST(Reader, DecodesEveryPeerMessageForm) {
  using testing::P2pMessage;
  auto a = decode(R"({"GetBlocks":{"start_height":1,"max_count":500}})", testing::kP2pMessage);
  // White space is placed before the value, between tag and colon, and after the end, where a
  // newline must not count as trailing characters.
  auto b = decode(" {\"GetBlocks\" : [1,500]}\n", testing::kP2pMessage);
  auto c = decode(R"({"GetBlocks":{"max_count":500,"start_height":1,"extra":[1,2]}})", testing::kP2pMessage);
  // Iterates over pointers so that the results are not copied into the initializer list.
  for (const auto* r : {&a, &b, &c}) {
    ASSERT_TRUE(std::holds_alternative<P2pMessage>(*r));
    // Two layers to unwrap: the inner `get` takes the message out of the result, the outer one
    // takes the alternative out of the message and throws if another tag was chosen.
    const auto& g = std::get<testing::GetBlocks>(std::get<P2pMessage>(*r));
    EXPECT_EQ(g.start_height, 1U);
    EXPECT_EQ(g.max_count, 500U);
  }
  // The empty inner list must survive as an element of its own, so the result has three entries
  // and not two.
  auto blocks = decode(R"({"BlocksResponse":{"blocks_payload":[[1,2],[],[255]]}})", testing::kP2pMessage);
  ASSERT_TRUE(std::holds_alternative<P2pMessage>(blocks));
  EXPECT_EQ(std::get<testing::BlocksResponse>(std::get<P2pMessage>(blocks)).blocks_payload,
            (std::vector<std::vector<std::uint8_t>>{{1, 2}, {}, {255}}));
}

// A record used just by the test below, with one field for each of the two kinds that `max_items`
// applies to.
struct BoundedLists {
  std::vector<std::string> names;
  std::vector<std::vector<std::uint8_t>> blobs;
};
// The second argument bounds the number of elements, not their size. The table needs static
// storage because the `Record` below keeps a span over it rather than a copy.
constexpr FieldSpec kBoundedListsFields[] = {field<&BoundedLists::names>("names", 2),
                                             field<&BoundedLists::blobs>("blobs", 1)};
// Being `constexpr`, the constructor's checks run at compile time: a field that belongs to another
// record type would stop the build instead of throwing at startup.
constexpr Record<BoundedLists> kBoundedLists{"struct BoundedLists", kBoundedListsFields};

TEST(Reader, AListFieldTakesAtMostItsBoundedCount) {
  struct Bounded {
    std::string body;
    const char* error;  // nullptr: decodes
  };
  // The first body sits exactly on both bounds and must pass. In the failing ones the reported
  // column is that of the comma after the last permitted element: in `{"names":["a","b","c"]` that
  // is column 18, before `"c"` has been read. The list is thus refused without storing the excess
  // element.
  const Bounded cases[] = {
      {R"({"names":["a","b"],"blobs":[[1]]})", nullptr},
      {R"({"names":[],"blobs":[]})", nullptr},
      {R"({"names":["a","b","c"],"blobs":[]})", "names: too many elements, expected at most 2 at line 1 column 18"},
      {R"({"names":[],"blobs":[[],[]]})", "blobs: too many elements, expected at most 1 at line 1 column 24"},
  };
  for (const Bounded& c : cases) {
    auto r = decode(c.body, kBoundedLists);
    if (c.error == nullptr) {
      EXPECT_TRUE(std::holds_alternative<BoundedLists>(r)) << c.body;
    } else {
      ASSERT_TRUE(std::holds_alternative<Error>(r)) << c.body;
      // The body is well-formed JSON and only breaks a limit of the type, hence `data` and not
      // `syntax`.
      EXPECT_EQ(std::get<Error>(r).kind, ErrorKind::data);
      EXPECT_EQ(std::get<Error>(r).message, c.error);
    }
  }
}

// Guards the rule that skipping does not recurse: with one call per bracket, this depth could
// exhaust the stack.
TEST(Reader, SkipsDeeplyNestedUnknownValuesWithoutLimit) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  // `address` comes after the nested value on purpose. Decoding succeeds only if the skip ends at
  // the matching last bracket and normal reading resumes there.
  auto r = decode("{\"x\":" + deep + ",\"address\":\"a\"}", testing::kNoteScanRequest);
  ASSERT_TRUE(std::holds_alternative<testing::NoteScanRequest>(r)) << std::get<Error>(r).message;
}

TEST(Reader, ReportsLineAndColumnAfterLineBreaks) {
  auto err = decode_named("NoteScanRequest", byte_view("{\n\n  \"address\": 5\n}"));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message, "address: invalid type: integer `5`, expected a string at line 3 column 14");
}

}  // namespace
}  // namespace vantorel::json
