#pragma once
// POST /v1/tx/submit: the one way a plain transaction enters the pool. The handler refuses a
// nullifier the chain has spent, verifies the sender's MAYO-3 signature over the transaction
// hash, checks the witness fields, builds the Transaction and hands it to Mempool::insert; an
// accepted transaction is announced as TxAccepted and answered with its hash and fee. Refusals
// change nothing: 400 for bad input and admission refusals, 401 for a signature that does not
// verify, 500 for a store failure. The request's fields (the secret ones among them) and their
// decoded bytes are wiped when the handler is done with them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "daemon/node_state.hpp"
#include "daemon/server/http_types.hpp"
#include "daemon/server/json_route.hpp"
#include "json/schema.hpp"

namespace vantorel::daemon::server {

struct TxSubmitRequest {
  std::string public_inputs_hex;      // 112 bytes
  std::string sender_public_key_hex;  // 2,986 bytes
  std::string signature_hex;          // 681 bytes
  std::uint64_t input_value = 0;
  std::string input_blinding_hex;   // 32 bytes, secret
  std::string spending_secret_hex;  // 32 bytes, secret
  std::string output_owner;         // 32 bytes, hex
  std::uint64_t output_value = 0;
  std::string output_blinding_hex;  // 32 bytes
  std::uint64_t merkle_leaf_index = 0;
  std::vector<std::string> merkle_siblings_hex;  // 32 entries of 32 bytes, level 0 first
};
inline constexpr json::FieldSpec kTxSubmitRequestFields[] = {
    json::field<&TxSubmitRequest::public_inputs_hex>("public_inputs_hex"),
    json::field<&TxSubmitRequest::sender_public_key_hex>("sender_public_key_hex"),
    json::field<&TxSubmitRequest::signature_hex>("signature_hex"),
    json::field<&TxSubmitRequest::input_value>("input_value"),
    json::field<&TxSubmitRequest::input_blinding_hex>("input_blinding_hex"),
    json::field<&TxSubmitRequest::spending_secret_hex>("spending_secret_hex"),
    json::field<&TxSubmitRequest::output_owner>("output_owner"),
    json::field<&TxSubmitRequest::output_value>("output_value"),
    json::field<&TxSubmitRequest::output_blinding_hex>("output_blinding_hex"),
    json::field<&TxSubmitRequest::merkle_leaf_index>("merkle_leaf_index"),
    json::field<&TxSubmitRequest::merkle_siblings_hex>("merkle_siblings_hex"),
};
inline constexpr json::Record<TxSubmitRequest> kTxSubmitRequest{"struct TxSubmitRequest", kTxSubmitRequestFields};

struct TxSubmitResponse {
  std::string status;   // "accepted"
  std::string tx_hash;  // 64 lowercase hex digits
  std::uint64_t fee = 0;
};
inline constexpr json::FieldSpec kTxSubmitResponseFields[] = {
    json::field<&TxSubmitResponse::status>("status"),
    json::field<&TxSubmitResponse::tx_hash>("tx_hash"),
    json::field<&TxSubmitResponse::fee>("fee"),
};
inline constexpr json::Record<TxSubmitResponse> kTxSubmitResponse{"struct TxSubmitResponse", kTxSubmitResponseFields};

// The eleven steps, in order; the first failure answers.
HandlerResult<TxSubmitResponse> tx_submit_handler(const NodeState& state, TxSubmitRequest request);

// The route's handler for Router::post_json: JSON decoding, then tx_submit_handler.
Handler tx_submit_route(std::shared_ptr<const NodeState> state);

}  // namespace vantorel::daemon::server
