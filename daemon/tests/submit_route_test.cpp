// POST /v1/tx/submit against the real daemon program over a socket: every refusal of the
// handler's eleven steps (as a table), the JSON layer's answers for this request type, an
// acceptance in object and array form, and a second submission refused as reserved.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daemon/tests/daemon_process.hpp"
#include "daemon/tests/submit_fixture.hpp"
#include "protocol/hex.hpp"
#include "protocol/tests/tx_fixture.hpp"
#include "storage/chain_store.hpp"

namespace vantorel {
namespace {

using daemon::server::TxSubmitRequest;
using submit_fixture::fields_for;
using submit_fixture::object_body;
using tx_fixture::make_transaction;

// Runs the daemon executable on free loopback ports with a temporary database, posts JSON bodies
// to it and compares the status and text of the answers. The first test stores a block before the
// daemon starts, then sends a table of spoiled requests over one connection; the second varies the
// form of the JSON body. Within a test the requests share one daemon and therefore one pool, so a
// refusal that left something behind would make a later acceptance fail. Expected texts are
// written out in full where the exact wording is part of the check.
const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

// A daemon on loopback ports over a database that may be prepared before it starts.
class Node {
 public:
  // Failures are thrown because a constructor cannot use the ASSERT macros. With no prepare
  // function the database is not opened here at all, and the daemon is started on a path this code
  // has not touched.
  explicit Node(const std::function<void(const ChainStore&)>& prepare = {}) {
    if (prepare) {
      auto store = ChainStore::open(db);
      if (!store.ok()) throw std::runtime_error(store.error().fmt_display());
      prepare(store.value());
    }  // the handle is closed before the daemon opens the file
    // Started only in the constructor body, when the ports and the database path, which are member
    // initialisers, already have their values and prepare has finished.
    process.emplace(VANTOREL_DAEMON_PATH,
                    std::vector<std::string>{"--bind", "127.0.0.1", "--rpc-port", std::to_string(rpc_port),
                                             "--p2p-port", std::to_string(p2p_port), "--db", db},
                    std::map<std::string, std::optional<std::string>>{{"VANTOREL_LOG", "info"}, {"NO_COLOR", "1"}});
    // Connections are made right after construction, so the constructor must not return before the
    // port answers.
    if (!process->wait_for_port(rpc_port)) throw std::runtime_error("daemon did not start: " + process->stderr_text());
  }

  // The order of the members matters: db is built from dir, so dir must come first. Destruction
  // runs in reverse, so the process object goes before the directory that holds its database.
  testing::TempDir dir;
  std::string db = dir.file("chain.mdb");
  std::uint16_t rpc_port = testing::free_port();
  std::uint16_t p2p_port = testing::free_port();
  // Optional so that the members can be initialised without starting a daemon; the constructor
  // body fills it.
  std::optional<testing::DaemonProcess> process;
};

// Status and body are compared as one value, so a failed comparison shows both even if only one
// differs.
struct Answer {
  int status;
  std::string body;
  friend bool operator==(const Answer&, const Answer&) = default;
};
// GoogleTest finds this operator and uses it to print an Answer when an expectation fails.
std::ostream& operator<<(std::ostream& os, const Answer& a) { return os << a.status << " \"" << a.body << '"'; }

// A request without a response becomes status 0, which no HTTP answer carries, so the caller's
// comparison fails with readable text instead of reading an empty optional.
Answer post(testing::HttpConnection& c, const std::string& body) {
  const auto r = c.request("POST", "/v1/tx/submit", body, kJson);
  if (!r) return {0, "no response"};
  return {r->status, r->body};
}

// The exact reply text, with keys in the order status, tx_hash, fee and no spaces. The comparison
// is by string, so a changed key order in the reply also fails.
std::string accepted(const Transaction& tx) {
  return R"({"status":"accepted","tx_hash":")" + hex::encode(tx.public_inputs.tx_hash()) +
         R"(","fee":)" + std::to_string(tx.public_inputs.fee) + "}";
}

// Two digits make a byte: hex_of(31) is 62 characters, valid hex but one byte short of a hash.
std::string hex_of(std::size_t bytes, char digit = 'a') { return std::string(2 * bytes, digit); }

TEST(SubmitRoute, EachStepRefusesWithItsStatusAndText) {
  // A transaction whose nullifier a stored block has already spent.
  const Transaction spent = make_transaction({.seed = 1});
  // Writes block 1 with this transaction's public inputs as its only record, which is what marks
  // the nullifier as spent before the daemon opens the file.
  Node node([&](const ChainStore& store) {
    Block b;
    b.header.height = 1;
    b.header.transactions_count = 1;
    b.public_inputs.push_back(spent.public_inputs);
    ASSERT_TRUE(store.apply_block(b).ok());
  });
  testing::HttpConnection conn(node.rpc_port);

  const Transaction tx = make_transaction({.seed = 2});
  const Transaction other = make_transaction({.seed = 3});
  const Transaction cheap = make_transaction({.seed = 4, .output_value = 100, .fee = 5});
  // Valid hex of the right length but foreign to the path, so it passes the format checks and can
  // only be refused by the membership proof.
  const std::string other_hash_sibling = hex::encode(other.public_inputs.tx_hash());

  // A case names the transaction to start from, the edit to make and the full answer expected. The
  // base is a pointer because several cases share one transaction, and the edit works on fresh
  // fields and never on the transaction.
  struct Case {
    const char* name;
    const Transaction* base;
    std::function<void(TxSubmitRequest&)> spoil;
    Answer expected;
  };
  // Rows follow the order of the checks. A row that spoils one field pins the text of one check; a
  // row that spoils several pins which check comes first, because only the earlier one's text may
  // come back. When adding a check, add a row that also breaks something a later check would
  // catch.
  const std::vector<Case> cases = {
      // 1. Public inputs.
      {"inputs of 111 bytes", &tx, [](auto& r) { r.public_inputs_hex.resize(222); },
       {400, "Public inputs must be 112 bytes"}},
      {"inputs of 223 digits", &tx, [](auto& r) { r.public_inputs_hex.resize(223); },
       {400, "Invalid public inputs hex: Odd number of digits"}},
      {"inputs not hex", &tx, [](auto& r) { r.public_inputs_hex[5] = 'G'; },
       {400, "Invalid public inputs hex: Invalid character 'G' at position 5"}},
      // A wrong length is only reported for a text that is valid hex.
      {"inputs of 111 bytes, not hex", &tx,
       [](auto& r) {
         r.public_inputs_hex.resize(222);
         r.public_inputs_hex[5] = 'G';
       },
       {400, "Invalid public inputs hex: Invalid character 'G' at position 5"}},
      // 2. Spent on chain: answered before the malformed key, signature and witness are looked at.
      {"spent nullifier", &spent,
       [](auto& r) {
         r.sender_public_key_hex = "x";
         r.signature_hex = "";
         r.input_blinding_hex = "zz";
         r.merkle_siblings_hex.clear();
       },
       {400, "Double spend rejected: Nullifier already spent on-chain"}},
      // 3. Key.
      {"key not hex", &tx, [](auto& r) { r.sender_public_key_hex.back() = 'z'; },
       {400, "Invalid public key hex: Invalid character 'z' at position 5971"}},
      {"key of 2985 bytes", &tx, [](auto& r) { r.sender_public_key_hex.resize(5970); },
       {400, "MAYO-3 public key must be 2986 bytes"}},
      {"key of 2985 bytes, not hex", &tx,
       [](auto& r) {
         // 5970 digits are 2985 bytes, one too few, and the bad digit is the last, at position
         // 5969. The hex error wins over the length error.
         r.sender_public_key_hex.resize(5970);
         r.sender_public_key_hex.back() = 'z';
       },
       {400, "Invalid public key hex: Invalid character 'z' at position 5969"}},
      // 4. Signature.
      {"signature of odd length", &tx, [](auto& r) { r.signature_hex.pop_back(); },
       {400, "Invalid signature hex: Odd number of digits"}},
      {"signature of 680 bytes", &tx, [](auto& r) { r.signature_hex.resize(1360); },
       {400, "MAYO-3 signature must be 681 bytes"}},
      // 5. A valid signature over another record, whatever the witness holds.
      {"signature over another record", &tx,
       [&](auto& r) {
         // Well-formed and of the right length, so only the verification itself can refuse it. The
         // malformed blinding below would give a 400 if the witness were read first.
         r.signature_hex = hex::encode(other.signature.bytes());
         r.input_blinding_hex = "zz";
       },
       {401, "Invalid MAYO-3 signature for transaction statement"}},
      // 6. Spent note's blinding and spending secret.
      {"blinding of odd length", &tx, [](auto& r) { r.input_blinding_hex.pop_back(); },
       {400, "Invalid input blinding"}},
      {"secret not hex", &tx, [](auto& r) { r.spending_secret_hex[0] = '-'; }, {400, "Invalid spending secret"}},
      {"blinding of 31 bytes", &tx, [](auto& r) { r.input_blinding_hex.resize(62); },
       {400, "Blinding and secret must be 32 bytes"}},
      {"secret of 33 bytes", &tx, [](auto& r) { r.spending_secret_hex += "00"; },
       {400, "Blinding and secret must be 32 bytes"}},
      {"blinding of 31 bytes, secret of 33 not hex", &tx,
       [](auto& r) {
         // The blinding is valid hex but short (62 digits, 31 bytes), and the secret is long and
         // holds an 'x'. The secret's hex error is expected, so both texts are decoded before
         // either length is checked.
         r.input_blinding_hex.resize(62);
         r.spending_secret_hex += "0x";
       },
       {400, "Invalid spending secret"}},
      // 8. Output note.
      {"owner not hex", &tx, [](auto& r) { r.output_owner[10] = 'q'; }, {400, "Invalid output owner hex"}},
      {"output blinding odd", &tx, [](auto& r) { r.output_blinding_hex.pop_back(); },
       {400, "Invalid output blinding hex"}},
      {"owner of 33 bytes", &tx, [](auto& r) { r.output_owner += "ab"; },
       {400, "Output owner and blinding must be 32 bytes"}},
      {"owner of 31 bytes, output blinding not hex", &tx,
       [](auto& r) {
         // Same order as for the blinding and secret: the owner's wrong length is known to be
         // there, yet the bad digit at the end of the other field is reported, so decoding both
         // comes before measuring.
         r.output_owner.resize(62);
         r.output_blinding_hex[63] = 'g';
       },
       {400, "Invalid output blinding hex"}},
      {"output blinding empty", &tx, [](auto& r) { r.output_blinding_hex.clear(); },
       {400, "Output owner and blinding must be 32 bytes"}},
      // 9. Merkle path: the count before any entry, then entry by entry.
      {"33 invalid siblings", &tx, [](auto& r) { r.merkle_siblings_hex.assign(33, "not hex"); },
       {400, "Merkle proof must contain 32 siblings"}},
      {"31 siblings", &tx, [](auto& r) { r.merkle_siblings_hex.pop_back(); },
       {400, "Merkle proof must contain 32 siblings"}},
      {"sibling 0 not hex", &tx, [](auto& r) { r.merkle_siblings_hex[0] = "0g"; }, {400, "Invalid sibling hex"}},
      {"sibling 0 of 33 bytes, not hex", &tx, [](auto& r) { r.merkle_siblings_hex[0] = hex_of(32) + "0g"; },
       {400, "Invalid sibling hex"}},
      {"short sibling before a bad one", &tx,
       [](auto& r) {
         // Here the order is the opposite of the paired fields above. Sibling 1 is valid hex of 31
         // bytes and sibling 2 is not hex, and the length text is expected, so an entry is decoded
         // and measured before the next one is looked at.
         r.merkle_siblings_hex[1] = hex_of(31);
         r.merkle_siblings_hex[2] = "zz";
       },
       {400, "Sibling must be 32 bytes"}},
      // 10. The pool's admission rules and the full check.
      {"fee below minimum", &cheap, [](auto&) {},
       {400, "Mempool submission failed: Transaction fee below minimum network threshold"}},
      {"sibling of another path", &tx, [&](auto& r) { r.merkle_siblings_hex[0] = other_hash_sibling; },
       {400, "Mempool submission failed: Invalid Merkle membership proof for input note commitment"}},
      {"another spending secret", &tx, [](auto& r) { r.spending_secret_hex = hex_of(32, '1'); },
       {400, "Mempool submission failed: Public nullifier does not match derived nullifier"}},
      {"another output value", &tx, [](auto& r) { r.output_value += 1; },
       {400, "Mempool submission failed: Public output commitment does not match output note"}},
  };
  // The fields are built anew for each case, so edits do not add up. Comparisons do not stop the
  // loop, and the trace puts the case name beside any failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TxSubmitRequest r = fields_for(*c.base);
    c.spoil(r);
    EXPECT_EQ(post(conn, object_body(r)), c.expected);
  }

  // None of the refusals reserved anything: the untouched request is accepted now, and only once.
  EXPECT_EQ(post(conn, object_body(fields_for(tx))), (Answer{200, accepted(tx)}));
  EXPECT_EQ(post(conn, object_body(fields_for(tx))),
            (Answer{400, "Mempool submission failed: Double spend rejected: Nullifier already reserved in mempool"}));
  // The chain is untouched by submissions.
  const auto tip = conn.request("GET", "/v1/chain/tip");
  ASSERT_TRUE(tip.has_value());
  // Height 1 is the block stored before the start; the accepted transaction sits in the pool and
  // adds no block.
  EXPECT_NE(tip->body.find(R"("height":1,)"), std::string::npos) << tip->body;
}

TEST(SubmitRoute, RequestBodyFormsForThisRequestType) {
  Node node;
  testing::HttpConnection conn(node.rpc_port);
  const Transaction a = make_transaction({.seed = 10, .output_value = 1000, .fee = 77, .flags = 3});
  const Transaction b = make_transaction({.seed = 11});
  // The index is 4294967301. Cut to 32 bits it would read 5, so the value has to travel through
  // the JSON number as 64 bits.
  const Transaction c = make_transaction({.seed = 12, .leaf_index = (std::uint64_t{1} << 32) + 5});

  EXPECT_EQ(post(conn, ""), (Answer{400, "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"}));
  // Text that is not JSON gets 400, while valid JSON of the wrong shape gets 422. Column 2 is the
  // closing brace, where the missing field is noticed.
  EXPECT_EQ(post(conn, "{}"), (Answer{422, "Failed to deserialize the JSON body into the target type: missing field "
                                           "`public_inputs_hex` at line 1 column 2"}));

  // Array form: ten elements are too few; eleven are the request.
  std::string ten = submit_fixture::array_body(fields_for(a));
  // The siblings are the last value and the only nested array, so the last ",[" marks where they
  // begin. Cutting there also removes the outer bracket, which is put back to leave ten elements.
  ten = ten.substr(0, ten.rfind(",[")) + "]";
  const Answer short_array = post(conn, ten);
  EXPECT_EQ(short_array.status, 422);
  EXPECT_NE(short_array.body.find("invalid length 10, expected struct TxSubmitRequest with 11 elements"),
            std::string::npos)
      << short_array.body;

  // A field given twice.
  std::string twice = object_body(fields_for(b));
  // Position 1 is just after the opening brace, so the real input_value comes second and is the
  // duplicate.
  twice.insert(1, R"("input_value":1,)");
  const Answer duplicate = post(conn, twice);
  EXPECT_EQ(duplicate.status, 422);
  EXPECT_NE(duplicate.body.find("duplicate field `input_value`"), std::string::npos) << duplicate.body;

  // Accepted: the array form; an object with repeated unknown keys; a leaf index above 32 bits.
  EXPECT_EQ(post(conn, submit_fixture::array_body(fields_for(a))), (Answer{200, accepted(a)}));
  std::string extra = object_body(fields_for(b));
  // A repeated unknown key is ignored, unlike the repeated known key above. The first value is
  // nested, so skipping it must cover the whole array and not stop at an inner bracket.
  extra.insert(1, R"("memo":[1,{"x":null}],"memo":"again",)");
  // The duplicate-field body carried this same transaction. It was refused before reaching the
  // pool, so nothing is reserved and the transaction can still be accepted here.
  EXPECT_EQ(post(conn, extra), (Answer{200, accepted(b)}));
  EXPECT_EQ(post(conn, object_body(fields_for(c))), (Answer{200, accepted(c)}));
}

}  // namespace
}  // namespace vantorel
