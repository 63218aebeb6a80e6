// The request bodies of the tiered, checkpoint and note-scan routes through the router (JSON
// decoding, then the handler), and the checkpoint route's replies. Texts of the JSON layer are
// the reference reader's.
#include <gtest/gtest.h>

#include <string>

#include "daemon/server/build_router.hpp"
#include "daemon/server/checkpoint_route.hpp"
#include "protocol/checkpoint.hpp"
#include "protocol/hex.hpp"
#include "protocol/tagged_hash.hpp"
#include "storage/tests/store_test_util.hpp"

namespace vantorel::daemon::server {
namespace {

// Gives the inside of a JSON array without brackets: numbers(3) is 0,0,0 and numbers(0) is empty.
std::string numbers(std::size_t n, const std::string& value = "0") {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + value;
  return s;
}

// Each test gets its own store file and router. The directory is declared before the router
// because members are built in that order: the router's initializer already needs the path, and on
// destruction the router goes first.
class RouteBodies : public ::testing::Test {
 protected:
  RouteBodies()
      : router_(build_router(NodeState{testing::open_ok(dir_.file()), std::make_shared<Mempool>(10),
                                       EventSender(EVENT_CHANNEL_CAPACITY)})) {}

  // Looks the route up and calls its handler directly, with no connection. The request carries no
  // Content-Type header, so these tests cover only what happens from the body onwards. A path
  // without a POST route makes std::get throw, which fails the test.
  std::pair<unsigned, std::string> post(const std::string& path, const std::string& body) {
    Request req(http::verb::post, path, 11);
    req.body() = body;
    const auto found = router_.lookup(http::verb::post, path);
    const auto& match = std::get<Router::Found>(found);
    const Reply reply = match.route->handler(RouteInput{req, match.params});
    return {reply.response.result_int(), reply.response.body()};
  }

  testing::TempDir dir_;
  Router router_;
};

// A checkpoint body; the roots are arrays unless replaced.
std::string checkpoint_body(const CheckpointProof& p, const std::string& initial_root_json = "") {
  auto arr = [](ByteView b) {
    std::string s = "[";
    for (std::size_t i = 0; i < b.size(); ++i) s += (i ? "," : "") + std::to_string(b[i]);
    return s + "]";
  };
  // The order and spacing of the keys are part of the tests: the expected errors name columns in
  // this text. With heights 10 and 20, the value of initial_state_root starts at column 57.
  return "{\"start_height\":" + std::to_string(p.start_height) + ",\"end_height\":" + std::to_string(p.end_height) +
         ",\"initial_state_root\":" + (initial_root_json.empty() ? arr(p.initial_state_root) : initial_root_json) +
         ",\"final_state_root\":" + arr(p.final_state_root) + ",\"nullifier_accumulator\":" + arr(p.nullifier_accumulator) +
         ",\"total_transactions\":" + std::to_string(p.total_transactions) +
         ",\"recursive_proof_bytes\":" + arr(p.recursive_proof_bytes) + "}";
}

// The proof is the checkpoint tag followed by the statement hash. The hash must be taken after the
// heights, root and transaction count are set; a later change to the statement leaves the proof
// stale, which the tests use to provoke a refusal.
CheckpointProof valid_checkpoint() {
  CheckpointProof p;
  p.start_height = 10;
  p.end_height = 20;
  p.final_state_root.fill(0xAB);
  p.total_transactions = 300;
  p.recursive_proof_bytes.assign(tags::kRecursiveCheckpoint.begin(), tags::kRecursiveCheckpoint.end());
  const Hash32 h = p.statement_hash();
  p.recursive_proof_bytes.insert(p.recursive_proof_bytes.end(), h.begin(), h.end());
  return p;
}

// The request sends the roots as arrays of numbers, while the reply gives the final root as hex.
TEST_F(RouteBodies, CheckpointRepliesWithSortedKeysOrTheFailedCheck) {
  const CheckpointProof p = valid_checkpoint();
  EXPECT_EQ(post("/v1/chain/checkpoint/verify", checkpoint_body(p)),
            std::make_pair(200u, "{\"end_height\":20,\"final_state_root\":\"" + hex::encode(p.final_state_root) +
                                     "\",\"start_height\":10,\"status\":\"valid\",\"total_transactions\":300}"));
  // The proof still holds the hash made for 300 transactions, so the commitment no longer matches.
  CheckpointProof changed = p;
  changed.total_transactions = 301;
  EXPECT_EQ(post("/v1/chain/checkpoint/verify", checkpoint_body(changed)),
            std::make_pair(400u, std::string("Recursive proof commitment does not match checkpoint statement")));
  // Start and end are both 10 here: an empty range is refused, and the reply names the range
  // although the proof was made for 10 to 20.
  CheckpointProof flat = p;
  flat.end_height = flat.start_height;
  EXPECT_EQ(post("/v1/chain/checkpoint/verify", checkpoint_body(flat)),
            std::make_pair(400u, std::string("Checkpoint range invalid: start_height must be less than end_height")));
}

// The two prefixes go with two statuses: 400 when the text fails as JSON, 422 when it does not fit
// the target type. A root that is too short is a 422, but one that is too long is a 400, because
// the reader stops after 32 elements and finds more text where the array should end.
TEST_F(RouteBodies, RefusedBeforeTheHandler) {
  const CheckpointProof p = valid_checkpoint();
  const std::string data = "Failed to deserialize the JSON body into the target type: ";
  const std::string syntax = "Failed to parse the request body as JSON: ";
  struct Case {
    const char* path;
    std::string body;
    unsigned status;
    std::string text;
  };
  // The columns can be checked by counting from 57, where the root's value opens. Thirty-one zeros
  // and 30 commas fill columns 58 to 118, so the closing bracket is at 119. With 33 zeros, the
  // extra one stands at 122. The quoted form has 64 digits up to 121 and its closing quote at 122.
  const Case cases[] = {
      {"/v1/chain/checkpoint/verify", checkpoint_body(p, "[" + numbers(31) + "]"), 422,
       data + "initial_state_root: invalid length 31, expected an array of length 32 at line 1 column 119"},
      {"/v1/chain/checkpoint/verify", checkpoint_body(p, "[" + numbers(33) + "]"), 400,
       syntax + "initial_state_root: trailing characters at line 1 column 122"},
      {"/v1/chain/checkpoint/verify", checkpoint_body(p, "\"" + std::string(64, '0') + "\""), 422,
       data + "initial_state_root: invalid type: string \"" + std::string(64, '0') +
           "\", expected an array of length 32 at line 1 column 122"},
      {"/v1/wallet/notes/fuzzy-scan", R"({"bucket_id":65536,"start_leaf_index":0,"max_results":0})", 422,
       data + "bucket_id: invalid value: integer `65536`, expected u16 at line 1 column 18"},
      {"/v1/wallet/notes/fuzzy-scan", R"({"bucket_id":-1,"start_leaf_index":0,"max_results":0})", 422,
       data + "bucket_id: invalid value: integer `-1`, expected u16 at line 1 column 15"},
      {"/v1/wallet/notes/scan", "{}", 422, data + "missing field `address` at line 1 column 2"},
      {"/v1/wallet/notes/scan", R"({"address":5})", 422,
       data + "address: invalid type: integer `5`, expected a string at line 1 column 12"},
      {"/v1/tx/tiered/submit", R"({"tiered_public_inputs_hex":"00"})", 422,
       data + "missing field `sender_public_key_hex` at line 1 column 33"},
      {"/v1/tx/tiered/submit", R"(["a","b"])", 422,
       data + "invalid length 2, expected struct TieredTxSubmitRequest with 3 elements at line 1 column 9"},
  };
  for (const Case& c : cases) EXPECT_EQ(post(c.path, c.body), std::make_pair(c.status, c.text)) << c.body;
}

TEST_F(RouteBodies, AcceptedForms) {
  // Bucket 65535 and the array form; unknown keys skipped.
  const auto fuzzy = post("/v1/wallet/notes/fuzzy-scan", R"([65535,0,0])");
  EXPECT_EQ(fuzzy.first, 200u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // request asks for max_results 0, and the reply still opens with an entry, whose leaf_index is
  // 2^64-1.
  EXPECT_EQ(fuzzy.second.rfind("[{\"leaf_index\":18446744073709551615,\"commitment\":[", 0), 0u);
  // The unknown key comes first and holds a nested value, so the reader has to skip all of it to
  // reach the address.
  EXPECT_EQ(post("/v1/wallet/notes/scan", R"({"x":[1,{"y":2}],"address":"me"})").first, 200u);
  // In the array form the fields are filled by position, so the single element is the address.
  EXPECT_EQ(post("/v1/wallet/notes/scan", R"(["me"])").second.rfind("{\"address\":\"me\",\"total_notes_in_state\":0,", 0), 0u);
}

}  // namespace
}  // namespace vantorel::daemon::server
