#pragma once
// Test and load-tool helper: signed tiered transactions and their POST /v1/tx/tiered/submit body.
//
//   TieredParams p{.tier = 1, .fee = 25, .nullifiers = {some_pooled_nullifier}};
//   daemon::server::TieredTxSubmitRequest req = tiered_fixture::request_for(p);  // signed
//   std::string body = tiered_fixture::object_body(req);
//
// Signed with the one fixture key of protocol/tests/tx_fixture.hpp over the statement hash.
#include <string>
#include <vector>

#include "daemon/server/tiered_route.hpp"
#include "json/writer.hpp"
#include "protocol/hex.hpp"
#include "protocol/tests/tiered_buffer.hpp"
#include "protocol/tests/tx_fixture.hpp"
#include "protocol/tiered_tx.hpp"

namespace vantorel::tiered_fixture {

struct TieredParams {
  std::uint8_t tier = 1;
  std::uint64_t seed = 0;  // fixes the anchor, nullifiers and commitments not given below
  std::uint64_t fee = 10;
  std::uint64_t flags = 0;
  std::vector<Hash32> nullifiers{};  // when given, used for the first slots
};

inline TieredPublicInputs inputs_for(const TieredParams& p) {
  TieredPublicInputs t;
  t.tier = p.tier;
  const auto slots = tier_slots(p.tier).value_or(TierSlots{2, 2});
  t.anchor = tx_fixture::derive_test_bytes("tiered/anchor", p.seed);
  for (std::size_t i = 0; i < slots.nullifiers; ++i) {
    t.nullifiers.push_back(i < p.nullifiers.size() ? p.nullifiers[i]
                                                   : tx_fixture::derive_test_bytes("tiered/nullifier", p.seed * 16 + i));
  }
  for (std::size_t i = 0; i < slots.commitments; ++i) {
    t.commitments.push_back(tx_fixture::derive_test_bytes("tiered/commitment", p.seed * 16 + i));
  }
  t.fee = p.fee;
  t.flags = p.flags;
  return t;
}

// A MAYO-3 signature of the fixture key over a 32-byte message (deterministic).
inline std::string signature_hex(const Hash32& message) {
  std::array<std::uint8_t, mayo3::kSignatureBytes> sig{};
  mayo3::sign(tx_fixture::fixture_key().secret_key, message, blake3_plain(message), sig);
  return hex::encode(sig);
}

// The signed request for the buffer `buffer` (its statement hash, when it parses, is signed).
inline daemon::server::TieredTxSubmitRequest request_for_buffer(const Bytes& buffer) {
  daemon::server::TieredTxSubmitRequest r;
  r.tiered_public_inputs_hex = hex::encode(buffer);
  r.sender_public_key_hex = hex::encode(tx_fixture::fixture_key().public_key.bytes());
  const auto parsed = TieredPublicInputs::from_bytes(buffer);
  const auto* t = std::get_if<TieredPublicInputs>(&parsed);
  r.signature_hex = signature_hex(t ? t->statement_hash() : Hash32{});
  return r;
}

inline daemon::server::TieredTxSubmitRequest request_for(const TieredParams& p) {
  return request_for_buffer(tiered_buffer::encode(inputs_for(p)));
}

inline std::string object_body(const daemon::server::TieredTxSubmitRequest& r) {
  std::string out;
  json::Writer w(out);
  w.begin_object()
      .key("tiered_public_inputs_hex")
      .string(r.tiered_public_inputs_hex)
      .key("sender_public_key_hex")
      .string(r.sender_public_key_hex)
      .key("signature_hex")
      .string(r.signature_hex)
      .end_object();
  return out;
}

}  // namespace vantorel::tiered_fixture
