#pragma once
// POST /v1/tx/tiered/submit: a tiered transaction is parsed, checked against the pool's
// admission rules and the chain's spent nullifiers, its MAYO-3 signature over the statement hash
// verified, and then only announced (TxAccepted) and answered. Nothing is pooled, reserved or
// stored, so the same request is accepted and announced again each time it is sent.
#include <cstdint>
#include <memory>
#include <string>

#include "daemon/node_state.hpp"
#include "daemon/server/json_route.hpp"
#include "json/schema.hpp"

namespace vantorel::daemon::server {

struct TieredTxSubmitRequest {
  std::string tiered_public_inputs_hex;  // the tiered public-input buffer
  std::string sender_public_key_hex;     // 2,986 bytes
  std::string signature_hex;             // 681 bytes, over the statement hash
};
inline constexpr json::FieldSpec kTieredTxSubmitRequestFields[] = {
    json::field<&TieredTxSubmitRequest::tiered_public_inputs_hex>("tiered_public_inputs_hex"),
    json::field<&TieredTxSubmitRequest::sender_public_key_hex>("sender_public_key_hex"),
    json::field<&TieredTxSubmitRequest::signature_hex>("signature_hex"),
};
inline constexpr json::Record<TieredTxSubmitRequest> kTieredTxSubmitRequest{"struct TieredTxSubmitRequest",
                                                                            kTieredTxSubmitRequestFields};

struct TieredTxSubmitResponse {
  std::string status;   // "accepted"
  std::string tx_hash;  // 64 lowercase hex digits of the statement hash
  std::uint64_t tier = 0;
  std::uint64_t fee = 0;
};
inline constexpr json::FieldSpec kTieredTxSubmitResponseFields[] = {
    json::field<&TieredTxSubmitResponse::status>("status"),
    json::field<&TieredTxSubmitResponse::tx_hash>("tx_hash"),
    json::field<&TieredTxSubmitResponse::tier>("tier"),
    json::field<&TieredTxSubmitResponse::fee>("fee"),
};
inline constexpr json::Record<TieredTxSubmitResponse> kTieredTxSubmitResponse{"struct TieredTxSubmitResponse",
                                                                              kTieredTxSubmitResponseFields};

// The eight steps in order; the first failure answers (400; 401 for the signature; 500 for a
// store failure). Admission refusals carry the pool's own text with no prefix.
HandlerResult<TieredTxSubmitResponse> tiered_submit_handler(const NodeState& state,
                                                            const TieredTxSubmitRequest& request);

Handler tiered_submit_route(std::shared_ptr<const NodeState> state);

}  // namespace vantorel::daemon::server
