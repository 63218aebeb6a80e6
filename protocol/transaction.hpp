#pragma once
// The full transaction record the node verifies and pools: public inputs plus the witness (the
// spent and created notes, the spending secret and the Merkle path) and the sender's MAYO-3 key
// and signature over the transaction hash. The notes and the spending secret are secret: they are
// zeroed when the record is destroyed, and a move zeroes them in the record moved from.
#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/bytes.hpp"
#include "protocol/keys.hpp"
#include "protocol/merkle.hpp"
#include "protocol/note.hpp"
#include "protocol/public_inputs.hpp"

namespace vantorel {

// The checks of Transaction::verify, in the order they run; the first that fails is reported.
enum class TxVerifyError {
  OwnerMismatch,             // sender's address differs from the input note's owner
  InvalidMembershipProof,    // the path does not lead from the input commitment to the anchor
  NullifierMismatch,         // public nullifier differs from the derived one
  OutputCommitmentMismatch,  // public output commitment differs from the output note's
  FeeOverflow,               // output value + fee does not fit in 64 bits
  BalanceViolation,          // input value differs from output value + fee
  InvalidSignature,          // signature over the transaction hash does not verify
};

// The fixed text of each failure, e.g. "Fee overflow".
std::string_view to_text(TxVerifyError error) noexcept;

// Moved, never copied.
struct Transaction {
  PublicInputs public_inputs;
  Note input_note;
  Hash32 spending_secret{};
  MerklePath merkle_siblings{};
  std::uint64_t merkle_leaf_index = 0;
  Note output_note;
  Mayo3PublicKey sender_public_key;
  Mayo3Signature signature;

  Transaction() = default;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&& other) noexcept;
  // wipe_secrets(), then the notes wipe themselves as the fields are destroyed.
  ~Transaction();

  // Zeroes input_note (owner, value, blinding), spending_secret, output_note (owner, value,
  // blinding), in that order, with writes the compiler may not remove.
  void wipe_secrets() noexcept;

  // The complete, self-contained check: nothing outside the record is consulted (whether the
  // nullifier is spent or pooled is decided elsewhere). nullopt means every check passed.
  std::optional<TxVerifyError> verify() const;
};

}  // namespace vantorel
