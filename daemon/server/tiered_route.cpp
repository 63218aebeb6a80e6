/*
 * Takes a tiered submission from hex text to an announced event, and each step returns its own
 * error at once. Parsing comes first because the nullifiers, the fee and the signed hash are all
 * read from the parsed inputs. The pool and the chain are asked before the key and signature are
 * decoded, so a refused nullifier answers ahead of a malformed key.
 */
#include "daemon/server/tiered_route.hpp"

#include <array>
#include <utility>
#include <variant>

#include "daemon/format.hpp"
#include "daemon/server/handler_checks.hpp"
#include "daemon/server/node_event.hpp"
#include "protocol/hex.hpp"
#include "protocol/keys.hpp"
#include "protocol/mempool.hpp"
#include "protocol/tiered_tx.hpp"

namespace vantorel::daemon::server {

HandlerResult<TieredTxSubmitResponse> tiered_submit_handler(const NodeState& state,
                                                            const TieredTxSubmitRequest& request) {
  // 1-2. The buffer.
  auto buffer = decode_hex_field(request.tiered_public_inputs_hex, "tiered public inputs");
  if (auto* e = std::get_if<RpcError>(&buffer)) return std::move(*e);
  auto parsed = TieredPublicInputs::from_bytes(std::get<Bytes>(buffer));
  if (const auto* e = std::get_if<TieredParseError>(&parsed)) {
    return bad_request(format("Failed to parse tiered public inputs: {}", to_text(*e)));
  }
  // Refers into `parsed`, which must stay alive and unchanged until the answer is built.
  const TieredPublicInputs& inputs = std::get<TieredPublicInputs>(parsed);

  // 3. The pool's admission rules (advice only: nothing is reserved).
  if (const auto refused = state.mempool->check_admission(inputs.nullifiers, inputs.fee)) {
    return bad_request(std::string(to_text(*refused)));
  }

  // 4. Spent on chain?
  for (const Hash32& nullifier : inputs.nullifiers) {
    // The first nullifier that is refused ends the request, and the later ones are not looked up.
    if (auto refused = refuse_spent_nullifier(state.store, nullifier)) return std::move(*refused);
  }

  // 5-6. Key and signature.
  std::array<std::uint8_t, kMayo3PublicKeyBytes> key_bytes;
  if (auto e = decode_hex_field_into(request.sender_public_key_hex, key_bytes, "public key", "Invalid public key length")) {
    return *std::move(e);
  }
  const auto public_key = Mayo3PublicKey::from_bytes(key_bytes);
  std::array<std::uint8_t, kMayo3SignatureBytes> sig_bytes;
  if (auto e = decode_hex_field_into(request.signature_hex, sig_bytes, "signature", "Invalid signature length")) {
    return *std::move(e);
  }
  const auto signature = Mayo3Signature::from_bytes(sig_bytes);

  // 7. The signature over the statement hash.
  const Hash32 statement = inputs.statement_hash();
  // The signed hash is also the one announced and returned as tx_hash.
  if (!mayo3_verify(public_key.bytes(), statement, signature.bytes())) {
    return RpcError{401, "Invalid MAYO-3 signature for tiered transaction"};
  }

  // 8. Announce (nobody listening is fine) and answer.
  std::string hash_hex = hex::encode(statement);
  (void)state.events.send(TxAccepted{hash_hex, inputs.fee});
  // The hash text is moved only here, after the event has been built from it.
  return TieredTxSubmitResponse{"accepted", std::move(hash_hex), inputs.tier, inputs.fee};
}

Handler tiered_submit_route(std::shared_ptr<const NodeState> state) {
  // The handler shares ownership of the node state, so the reference passed on stays valid during
  // the call.
  return json_route(kTieredTxSubmitRequest, [state = std::move(state)](const TieredTxSubmitRequest& request) {
    return reply_from(tiered_submit_handler(*state, request), kTieredTxSubmitResponse);
  });
}

}  // namespace vantorel::daemon::server
