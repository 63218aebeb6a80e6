// CheckpointProof: the statement hash over its 148 bytes and the four checks in their order.
#include "protocol/checkpoint.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "protocol/tagged_hash.hpp"

namespace vantorel {
namespace {

// The three roots have different fills, so swapping two of them changes the statement hash. The
// proof bytes stay empty until a test adds a payload.
CheckpointProof statement() {
  CheckpointProof p;
  p.start_height = 100;
  p.end_height = 200;
  p.initial_state_root.fill(0x11);
  p.final_state_root.fill(0x22);
  p.nullifier_accumulator.fill(0x33);
  p.total_transactions = 4567;
  return p;
}

// A payload: the magic, the statement hash, then `tail` extra bytes.
std::vector<std::uint8_t> payload_for(const CheckpointProof& p, std::size_t tail = 0) {
  // The magic is 38 bytes and the hash 32, so the shortest full payload has 70 bytes and the hash
  // occupies 38 to 69.
  std::vector<std::uint8_t> b(tags::kRecursiveCheckpoint.begin(), tags::kRecursiveCheckpoint.end());
  // The hash is taken from p as it is now; editing a statement field afterwards leaves the payload
  // stale, which the mismatch rows below rely on.
  const Hash32 h = p.statement_hash();
  b.insert(b.end(), h.begin(), h.end());
  b.resize(b.size() + tail, 0x5A);
  return b;
}

// verify() returns an empty optional on success; mapping that to "valid" lets one string
// comparison cover both outcomes.
std::string verify_text(const CheckpointProof& p) {
  const auto e = p.verify();
  return e ? std::string(to_text(*e)) : "valid";
}

TEST(CheckpointStatement, HashesTheTagAndSixFieldsIn148Bytes) {
  const CheckpointProof p = statement();
  Bytes input(tags::kCheckpointStatement.begin(), tags::kCheckpointStatement.end());
  for (const std::uint64_t v : {p.start_height, p.end_height}) {
    const auto le = u64_le(v);
    input.insert(input.end(), le.begin(), le.end());
  }
  for (const Hash32* h : {&p.initial_state_root, &p.final_state_root, &p.nullifier_accumulator})
    input.insert(input.end(), h->begin(), h->end());
  const auto le = u64_le(p.total_transactions);
  input.insert(input.end(), le.begin(), le.end());
  // 28 tag bytes, two 8-byte heights, three 32-byte hashes and an 8-byte count: 28 + 16 + 96 + 8 =
  // 148.
  ASSERT_EQ(input.size(), 148u);
  // The input is assembled by hand and hashed without a tag helper, so this also catches a changed
  // field order or an added separator.
  EXPECT_EQ(p.statement_hash(), blake3_plain(input));

  CheckpointProof with_proof = p;
  with_proof.recursive_proof_bytes = {1, 2, 3};  // not part of the statement
  EXPECT_EQ(with_proof.statement_hash(), p.statement_hash());
}

TEST(CheckpointVerify, ChecksInOrder) {
  auto with = [](std::function<void(CheckpointProof&)> edit) {
    CheckpointProof p = statement();
    p.recursive_proof_bytes = payload_for(p);
    // The edit runs after a valid payload is attached, so each row breaks only what it names. The
    // equal-heights row rebuilds its payload, leaving the range as the sole fault.
    edit(p);
    return p;
  };
  struct Case {
    const char* name;
    CheckpointProof proof;
    const char* text;
  };
  // The table stores c_str() pointers into these four strings, so they must outlive it unchanged.
  const std::string range = "Checkpoint range invalid: start_height must be less than end_height";
  const std::string short_payload = "Recursive checkpoint proof payload too short";
  const std::string magic = "Invalid recursive checkpoint proof magic header";
  const std::string mismatch = "Recursive proof commitment does not match checkpoint statement";
  // Rows with two faults fix the order: a start of 300 against an end of 200 with a 10-byte
  // payload reports the range, not the length. The height rows, 99 to 200 and 100 to 201, keep the
  // range valid so that only the hash can fail.
  const Case cases[] = {
      {"exactly 70 bytes", with([](CheckpointProof&) {}), "valid"},
      {"bytes after the first 70", with([](CheckpointProof& p) { p.recursive_proof_bytes = payload_for(p, 500); }),
       "valid"},
      {"equal heights", with([](CheckpointProof& p) { p.end_height = p.start_height; p.recursive_proof_bytes = payload_for(p); }),
       range.c_str()},
      {"decreasing range with a short payload",
       with([](CheckpointProof& p) { p.start_height = 300; p.recursive_proof_bytes.resize(10); }), range.c_str()},
      {"69 bytes with the magic", with([](CheckpointProof& p) { p.recursive_proof_bytes.resize(69); }),
       short_payload.c_str()},
      {"empty payload", with([](CheckpointProof& p) { p.recursive_proof_bytes.clear(); }), short_payload.c_str()},
      {"magic in lower case", with([](CheckpointProof& p) {
         // Only the 38 magic bytes are lowered; the length and the hash stay right, so the magic
         // check alone can refuse it.
         for (std::size_t i = 0; i < 38; ++i) p.recursive_proof_bytes[i] = static_cast<std::uint8_t>(std::tolower(p.recursive_proof_bytes[i]));
       }),
       magic.c_str()},
      {"last hash byte changed", with([](CheckpointProof& p) { p.recursive_proof_bytes[69] ^= 1; }), mismatch.c_str()},
      {"start height changed", with([](CheckpointProof& p) { p.start_height -= 1; }), mismatch.c_str()},
      {"end height changed", with([](CheckpointProof& p) { p.end_height += 1; }), mismatch.c_str()},
      {"initial root changed", with([](CheckpointProof& p) { p.initial_state_root[0] ^= 1; }), mismatch.c_str()},
      {"final root changed", with([](CheckpointProof& p) { p.final_state_root[31] ^= 1; }), mismatch.c_str()},
      {"accumulator changed", with([](CheckpointProof& p) { p.nullifier_accumulator[7] ^= 1; }), mismatch.c_str()},
      {"transaction count changed", with([](CheckpointProof& p) { p.total_transactions += 1; }), mismatch.c_str()},
  };
  for (const Case& c : cases) EXPECT_EQ(verify_text(c.proof), c.text) << c.name;
}

}  // namespace
}  // namespace vantorel
