#pragma once
// POST /v1/chain/checkpoint/verify: CheckpointProof::verify on the request, nothing else (no
// store, pool or event). 200 with the sorted-key reply, or 400 with the first failed check.
#include <cstdint>
#include <string>

#include "daemon/server/json_route.hpp"
#include "json/schema.hpp"
#include "protocol/checkpoint.hpp"

namespace vantorel::daemon::server {

// The roots travel as arrays of exactly 32 numbers, the proof as an array of any length.
inline constexpr json::FieldSpec kCheckpointProofFields[] = {
    json::field<&CheckpointProof::start_height>("start_height"),
    json::field<&CheckpointProof::end_height>("end_height"),
    json::field<&CheckpointProof::initial_state_root>("initial_state_root"),
    json::field<&CheckpointProof::final_state_root>("final_state_root"),
    json::field<&CheckpointProof::nullifier_accumulator>("nullifier_accumulator"),
    json::field<&CheckpointProof::total_transactions>("total_transactions"),
    json::field<&CheckpointProof::recursive_proof_bytes>("recursive_proof_bytes"),
};
inline constexpr json::Record<CheckpointProof> kCheckpointProof{"struct CheckpointProof", kCheckpointProofFields};

// Written as a map sorted by key: the fields are declared in byte order of their names.
struct CheckpointVerifyResponse {
  std::uint64_t end_height = 0;
  std::string final_state_root;  // 64 lowercase hex digits
  std::uint64_t start_height = 0;
  std::string status;  // "valid"
  std::uint64_t total_transactions = 0;
};
inline constexpr json::FieldSpec kCheckpointVerifyResponseFields[] = {
    json::field<&CheckpointVerifyResponse::end_height>("end_height"),
    json::field<&CheckpointVerifyResponse::final_state_root>("final_state_root"),
    json::field<&CheckpointVerifyResponse::start_height>("start_height"),
    json::field<&CheckpointVerifyResponse::status>("status"),
    json::field<&CheckpointVerifyResponse::total_transactions>("total_transactions"),
};
inline constexpr json::Record<CheckpointVerifyResponse> kCheckpointVerifyResponse{"CheckpointVerifyResponse",
                                                                                  kCheckpointVerifyResponseFields};

HandlerResult<CheckpointVerifyResponse> checkpoint_verify_handler(const CheckpointProof& proof);

Handler checkpoint_verify_route();

}  // namespace vantorel::daemon::server
