#include "daemon/server/submit_route.hpp"

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "daemon/format.hpp"
#include "daemon/server/handler_checks.hpp"
#include "daemon/server/node_event.hpp"
#include "protocol/hex.hpp"
#include "protocol/keys.hpp"
#include "protocol/mempool.hpp"
#include "protocol/public_inputs.hpp"
#include "protocol/transaction.hpp"

namespace vantorel::daemon::server {
namespace {

// Zeroes the request (its secret fields, the spent note's witness and the output note, and the
// rest with them) when the handler returns, on every path.
class RequestWiper {
 public:
  explicit RequestWiper(TxSubmitRequest& r) : r_(r) {}
  RequestWiper(const RequestWiper&) = delete;
  RequestWiper& operator=(const RequestWiper&) = delete;
  ~RequestWiper() { wipe_fields(kTxSubmitRequestFields, &r_); }

 private:
  TxSubmitRequest& r_;
};

// Hex fields are decoded straight into their fixed-size places, with the route's order of
// checks: the codec's error first, then the length.
enum class Field { ok, bad_hex, bad_length };
Field decode_field(std::string_view text, std::span<std::uint8_t> out) {
  const auto e = hex::decode_exact(text, out);
  if (!e) return Field::ok;
  return std::holds_alternative<hex::InvalidStringLength>(*e) ? Field::bad_length : Field::bad_hex;
}


}  // namespace

HandlerResult<TxSubmitResponse> tx_submit_handler(const NodeState& state, TxSubmitRequest request) {
  const RequestWiper wiper(request);
  // Filled step by step; wipes its secrets on every exit, also those a failed step half-wrote.
  Transaction tx;

  // 1. Public inputs.
  std::array<std::uint8_t, PublicInputs::kEncodedBytes> input_bytes;
  if (auto e = decode_hex_field_into(request.public_inputs_hex, input_bytes, "public inputs",
                                     "Public inputs must be {} bytes")) {
    return *std::move(e);
  }
  tx.public_inputs = PublicInputs::from_bytes(input_bytes);

  // 2. Spent on chain? (before anything else is looked at)
  if (auto refused = refuse_spent_nullifier(state.store, tx.public_inputs.nullifier)) return std::move(*refused);

  // 3. Sender's key.
  std::array<std::uint8_t, kMayo3PublicKeyBytes> key_bytes;
  if (auto e = decode_hex_field_into(request.sender_public_key_hex, key_bytes, "public key",
                                     "MAYO-3 public key must be {} bytes")) {
    return *std::move(e);
  }
  tx.sender_public_key = Mayo3PublicKey::from_bytes(key_bytes);

  // 4. Signature.
  std::array<std::uint8_t, kMayo3SignatureBytes> signature_bytes;
  if (auto e = decode_hex_field_into(request.signature_hex, signature_bytes, "signature",
                                     "MAYO-3 signature must be {} bytes")) {
    return *std::move(e);
  }
  tx.signature = Mayo3Signature::from_bytes(signature_bytes);

  // 5. The signature over the transaction hash.
  const Hash32 tx_hash = tx.public_inputs.tx_hash();
  if (!mayo3_verify(tx.sender_public_key.bytes(), tx_hash, tx.signature.bytes())) {
    return RpcError{401, "Invalid MAYO-3 signature for transaction statement"};
  }

  // 6. The spent note's blinding and the spending secret (no codec text in these answers).
  const Field blinding = decode_field(request.input_blinding_hex, tx.input_note.blinding);
  if (blinding == Field::bad_hex) return bad_request("Invalid input blinding");
  const Field secret = decode_field(request.spending_secret_hex, tx.spending_secret);
  if (secret == Field::bad_hex) return bad_request("Invalid spending secret");
  if (blinding != Field::ok || secret != Field::ok) return bad_request("Blinding and secret must be 32 bytes");

  // 7. The spent note belongs to the sender.
  tx.input_note.owner = derive_address(tx.sender_public_key);
  tx.input_note.value = request.input_value;

  // 8. The output note.
  const Field owner = decode_field(request.output_owner, tx.output_note.owner);
  if (owner == Field::bad_hex) return bad_request("Invalid output owner hex");
  const Field out_blinding = decode_field(request.output_blinding_hex, tx.output_note.blinding);
  if (out_blinding == Field::bad_hex) return bad_request("Invalid output blinding hex");
  if (owner != Field::ok || out_blinding != Field::ok) {
    return bad_request("Output owner and blinding must be 32 bytes");
  }
  tx.output_note.value = request.output_value;

  // 9. The Merkle path: the count first, then each entry completely before the next.
  if (request.merkle_siblings_hex.size() != MERKLE_DEPTH) {
    return bad_request(format("Merkle proof must contain {} siblings", MERKLE_DEPTH));
  }
  for (std::size_t level = 0; level < MERKLE_DEPTH; ++level) {
    switch (decode_field(request.merkle_siblings_hex[level], tx.merkle_siblings[level])) {
      case Field::bad_hex: return bad_request("Invalid sibling hex");
      case Field::bad_length: return bad_request("Sibling must be 32 bytes");
      case Field::ok: break;
    }
  }
  tx.merkle_leaf_index = request.merkle_leaf_index;

  // 10. The pool's admission rules and the full check.
  const std::uint64_t fee = tx.public_inputs.fee;
  if (const auto refused = state.mempool->insert(std::move(tx))) {
    return bad_request(format("Mempool submission failed: {}", to_text(*refused)));
  }

  // 11. Announce (nobody listening is fine) and answer.
  std::string hash_hex = hex::encode(tx_hash);
  (void)state.events.send(TxAccepted{hash_hex, fee});
  return TxSubmitResponse{"accepted", std::move(hash_hex), fee};
}

Handler tx_submit_route(std::shared_ptr<const NodeState> state) {
  return json_route(kTxSubmitRequest, [state = std::move(state)](TxSubmitRequest& request) {
    return reply_from(tx_submit_handler(*state, std::move(request)), kTxSubmitResponse);
  });
}

}  // namespace vantorel::daemon::server
