#pragma once
// Test and load-tool helper: the POST /v1/tx/submit body of a signed transaction.
//
//   Transaction tx = tx_fixture::make_transaction({.seed = 7});
//   server::TxSubmitRequest fields = submit_fixture::fields_for(tx);
//   fields.signature_hex.pop_back();                   // spoil one field...
//   std::string body = submit_fixture::object_body(fields);
//
// The JSON keys are written here literally (not taken from the route's field table), so a
// misspelt key in the route shows up as a refused request.
#include <string>

#include "daemon/server/submit_route.hpp"
#include "json/writer.hpp"
#include "protocol/hex.hpp"
#include "protocol/transaction.hpp"

namespace vantorel::submit_fixture {

// Every field of the request for `tx`, as a wallet would send it.
inline daemon::server::TxSubmitRequest fields_for(const Transaction& tx) {
  daemon::server::TxSubmitRequest r;
  r.public_inputs_hex = hex::encode(tx.public_inputs.to_bytes());
  r.sender_public_key_hex = hex::encode(tx.sender_public_key.bytes());
  r.signature_hex = hex::encode(tx.signature.bytes());
  r.input_value = tx.input_note.value;
  r.input_blinding_hex = hex::encode(tx.input_note.blinding);
  r.spending_secret_hex = hex::encode(tx.spending_secret);
  r.output_owner = hex::encode(tx.output_note.owner);
  r.output_value = tx.output_note.value;
  r.output_blinding_hex = hex::encode(tx.output_note.blinding);
  r.merkle_leaf_index = tx.merkle_leaf_index;
  for (const Hash32& sibling : tx.merkle_siblings) r.merkle_siblings_hex.push_back(hex::encode(sibling));
  return r;
}

namespace detail {
inline void write_values(json::Writer& w, const daemon::server::TxSubmitRequest& r, bool keys) {
  auto key = [&](const char* name) -> json::Writer& { return keys ? w.key(name) : w; };
  key("public_inputs_hex").string(r.public_inputs_hex);
  key("sender_public_key_hex").string(r.sender_public_key_hex);
  key("signature_hex").string(r.signature_hex);
  key("input_value").number(r.input_value);
  key("input_blinding_hex").string(r.input_blinding_hex);
  key("spending_secret_hex").string(r.spending_secret_hex);
  key("output_owner").string(r.output_owner);
  key("output_value").number(r.output_value);
  key("output_blinding_hex").string(r.output_blinding_hex);
  key("merkle_leaf_index").number(r.merkle_leaf_index);
  key("merkle_siblings_hex").begin_array();
  for (const std::string& s : r.merkle_siblings_hex) w.string(s);
  w.end_array();
}
}  // namespace detail

// The request as a JSON object (keys in declared order).
inline std::string object_body(const daemon::server::TxSubmitRequest& r) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  detail::write_values(w, r, true);
  w.end_object();
  return out;
}

// The request as a JSON array of the eleven values in declared order.
inline std::string array_body(const daemon::server::TxSubmitRequest& r) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  detail::write_values(w, r, false);
  w.end_array();
  return out;
}

}  // namespace vantorel::submit_fixture
