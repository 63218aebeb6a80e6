#include "daemon/server/submit_route.hpp"

#include <sodium.h>

#include <algorithm>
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

constexpr std::size_t kSecretBytes = 32;

void wipe(std::string& s) noexcept { sodium_memzero(s.data(), s.size()); }

// Decoded bytes that may be secret: zeroed when they go out of scope.
class WipedBytes {
 public:
  WipedBytes() = default;
  explicit WipedBytes(Bytes b) : bytes_(std::move(b)) {}
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() { sodium_memzero(bytes_.data(), bytes_.size()); }
  const Bytes& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  Bytes bytes_;
};

// Zeroes the request's secret fields (the spent note's witness and the output note) when the
// handler returns, on every path.
class RequestWiper {
 public:
  explicit RequestWiper(TxSubmitRequest& r) : r_(r) {}
  RequestWiper(const RequestWiper&) = delete;
  RequestWiper& operator=(const RequestWiper&) = delete;
  ~RequestWiper() {
    wipe(r_.input_blinding_hex);
    wipe(r_.spending_secret_hex);
    wipe(r_.output_owner);
    wipe(r_.output_blinding_hex);
    sodium_memzero(&r_.input_value, sizeof r_.input_value);
    sodium_memzero(&r_.output_value, sizeof r_.output_value);
  }

 private:
  TxSubmitRequest& r_;
};

void copy_into(const WipedBytes& from, Hash32& to) { std::copy(from.bytes().begin(), from.bytes().end(), to.begin()); }

}  // namespace

HandlerResult<TxSubmitResponse> tx_submit_handler(const NodeState& state, TxSubmitRequest request) {
  const RequestWiper wiper(request);
  Transaction tx;  // filled step by step; wipes its secrets on every exit

  // 1. Public inputs.
  auto inputs = decode_hex_field(request.public_inputs_hex, "public inputs");
  if (auto* e = std::get_if<RpcError>(&inputs)) return std::move(*e);
  const Bytes& input_bytes = std::get<Bytes>(inputs);
  if (input_bytes.size() != PublicInputs::kEncodedBytes) {
    return bad_request(format("Public inputs must be {} bytes", PublicInputs::kEncodedBytes));
  }
  tx.public_inputs = PublicInputs::from_bytes(std::span<const std::uint8_t, PublicInputs::kEncodedBytes>(input_bytes));

  // 2. Spent on chain? (before anything else is looked at)
  if (auto refused = refuse_spent_nullifier(state.store, tx.public_inputs.nullifier)) return std::move(*refused);

  // 3. Sender's key.
  auto key = decode_hex_field(request.sender_public_key_hex, "public key");
  if (auto* e = std::get_if<RpcError>(&key)) return std::move(*e);
  const Bytes& key_bytes = std::get<Bytes>(key);
  if (key_bytes.size() != kMayo3PublicKeyBytes) {
    return bad_request(format("MAYO-3 public key must be {} bytes", kMayo3PublicKeyBytes));
  }
  tx.sender_public_key = Mayo3PublicKey::from_bytes(std::span<const std::uint8_t, kMayo3PublicKeyBytes>(key_bytes));

  // 4. Signature.
  auto signature = decode_hex_field(request.signature_hex, "signature");
  if (auto* e = std::get_if<RpcError>(&signature)) return std::move(*e);
  const Bytes& signature_bytes = std::get<Bytes>(signature);
  if (signature_bytes.size() != kMayo3SignatureBytes) {
    return bad_request(format("MAYO-3 signature must be {} bytes", kMayo3SignatureBytes));
  }
  tx.signature = Mayo3Signature::from_bytes(std::span<const std::uint8_t, kMayo3SignatureBytes>(signature_bytes));

  // 5. The signature over the transaction hash.
  const Hash32 tx_hash = tx.public_inputs.tx_hash();
  if (!mayo3_verify(tx.sender_public_key.bytes(), tx_hash, tx.signature.bytes())) {
    return RpcError{401, "Invalid MAYO-3 signature for transaction statement"};
  }

  // 6. The spent note's blinding and the spending secret (no codec text in these answers).
  auto blinding = hex::decode(request.input_blinding_hex);
  if (std::holds_alternative<hex::Error>(blinding)) return bad_request("Invalid input blinding");
  const WipedBytes input_blinding(std::move(std::get<Bytes>(blinding)));
  auto secret = hex::decode(request.spending_secret_hex);
  if (std::holds_alternative<hex::Error>(secret)) return bad_request("Invalid spending secret");
  const WipedBytes spending_secret(std::move(std::get<Bytes>(secret)));
  if (input_blinding.size() != kSecretBytes || spending_secret.size() != kSecretBytes) {
    return bad_request("Blinding and secret must be 32 bytes");
  }

  // 7. The spent note belongs to the sender.
  tx.input_note.owner = derive_address(tx.sender_public_key);
  tx.input_note.value = request.input_value;
  copy_into(input_blinding, tx.input_note.blinding);
  copy_into(spending_secret, tx.spending_secret);

  // 8. The output note.
  auto owner = hex::decode(request.output_owner);
  if (std::holds_alternative<hex::Error>(owner)) return bad_request("Invalid output owner hex");
  const WipedBytes output_owner(std::move(std::get<Bytes>(owner)));
  auto out_blinding = hex::decode(request.output_blinding_hex);
  if (std::holds_alternative<hex::Error>(out_blinding)) return bad_request("Invalid output blinding hex");
  const WipedBytes output_blinding(std::move(std::get<Bytes>(out_blinding)));
  if (output_owner.size() != kSecretBytes || output_blinding.size() != kSecretBytes) {
    return bad_request("Output owner and blinding must be 32 bytes");
  }
  copy_into(output_owner, tx.output_note.owner);
  tx.output_note.value = request.output_value;
  copy_into(output_blinding, tx.output_note.blinding);

  // 9. The Merkle path: the count first, then each entry completely before the next.
  if (request.merkle_siblings_hex.size() != MERKLE_DEPTH) {
    return bad_request(format("Merkle proof must contain {} siblings", MERKLE_DEPTH));
  }
  for (std::size_t level = 0; level < MERKLE_DEPTH; ++level) {
    auto sibling = hex::decode(request.merkle_siblings_hex[level]);
    if (std::holds_alternative<hex::Error>(sibling)) return bad_request("Invalid sibling hex");
    const Bytes& sibling_bytes = std::get<Bytes>(sibling);
    if (sibling_bytes.size() != kSecretBytes) return bad_request("Sibling must be 32 bytes");
    std::copy(sibling_bytes.begin(), sibling_bytes.end(), tx.merkle_siblings[level].begin());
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
  return json_route(kTxSubmitRequest, [state = std::move(state)](TxSubmitRequest request) {
    return reply_from(tx_submit_handler(*state, std::move(request)), kTxSubmitResponse);
  });
}

}  // namespace vantorel::daemon::server
