/*
 * Serves checkpoint verification: the JSON route hands a CheckpointProof to the handler, which
 * needs no node state.
 */
#include "daemon/server/checkpoint_route.hpp"

#include "protocol/hex.hpp"

namespace vantorel::daemon::server {

HandlerResult<CheckpointVerifyResponse> checkpoint_verify_handler(const CheckpointProof& proof) {
  // A value from verify() is the failure reason; an empty result means the proof passed.
  if (const auto failed = proof.verify()) return RpcError{400, std::string(to_text(*failed))};
  // Fields are filled by position, with end_height before start_height.
  return CheckpointVerifyResponse{proof.end_height, hex::encode(proof.final_state_root), proof.start_height, "valid",
                                  proof.total_transactions};
}

Handler checkpoint_verify_route() {
  return json_route(kCheckpointProof, [](const CheckpointProof& proof) {
    return reply_from(checkpoint_verify_handler(proof), kCheckpointVerifyResponse);
  });
}

}  // namespace vantorel::daemon::server
