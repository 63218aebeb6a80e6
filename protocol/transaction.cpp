/*
 * Checks that a transaction's public inputs agree with its witness, and limits how long the
 * secrets in it live. verify() ties the input note to the sender's key, uses that note's
 * commitment for both the Merkle path and the nullifier, compares the output note with its public
 * commitment, balances the values, and ends with the signature over the hash of the public inputs.
 * Both move operations clear the source's secrets, while the destructor goes through
 * wipe_secrets().
 */
#include "protocol/transaction.hpp"

#include <sodium.h>

#include <limits>
#include <utility>

namespace vantorel {

std::string_view to_text(TxVerifyError error) noexcept {
  switch (error) {
    case TxVerifyError::OwnerMismatch:
      return "Input note owner does not match sender public key address";
    case TxVerifyError::InvalidMembershipProof:
      return "Invalid Merkle membership proof for input note commitment";
    case TxVerifyError::NullifierMismatch:
      return "Public nullifier does not match derived nullifier";
    case TxVerifyError::OutputCommitmentMismatch:
      return "Public output commitment does not match output note";
    case TxVerifyError::FeeOverflow:
      return "Fee overflow";
    case TxVerifyError::BalanceViolation:
      return "Balance conservation violation: input != output + fee";
    case TxVerifyError::InvalidSignature:
      return "Invalid MAYO-3 signature for transaction";
  }
  // Reached only when the argument holds a number outside the enumerators, as the switch has a
  // case for each of them.
  return "Unknown transaction verification error";
}

// The notes zero their own source when moved; the spending secret is copied and zeroed here.
Transaction::Transaction(Transaction&& other) noexcept
    : public_inputs(other.public_inputs),
      input_note(std::move(other.input_note)),
      spending_secret(other.spending_secret),
      merkle_siblings(other.merkle_siblings),
      merkle_leaf_index(other.merkle_leaf_index),
      output_note(std::move(other.output_note)),
      sender_public_key(other.sender_public_key),
      signature(other.signature) {
  sodium_memzero(other.spending_secret.data(), other.spending_secret.size());
}

Transaction& Transaction::operator=(Transaction&& other) noexcept {
  // On self-assignment the zeroing at the end would erase the secret this object still needs.
  if (this != &other) {
    public_inputs = other.public_inputs;
    input_note = std::move(other.input_note);
    spending_secret = other.spending_secret;
    merkle_siblings = other.merkle_siblings;
    merkle_leaf_index = other.merkle_leaf_index;
    output_note = std::move(other.output_note);
    sender_public_key = other.sender_public_key;
    signature = other.signature;
    sodium_memzero(other.spending_secret.data(), other.spending_secret.size());
  }
  return *this;
}

Transaction::~Transaction() { wipe_secrets(); }

void Transaction::wipe_secrets() noexcept {
  input_note.wipe();
  sodium_memzero(spending_secret.data(), spending_secret.size());
  output_note.wipe();
}

std::optional<TxVerifyError> Transaction::verify() const {
  if (derive_address(sender_public_key) != input_note.owner) return TxVerifyError::OwnerMismatch;

  const Hash32 input_commitment = input_note.commitment();
  if (merkle_fold(input_commitment, merkle_siblings, merkle_leaf_index) != public_inputs.anchor) {
    return TxVerifyError::InvalidMembershipProof;
  }
  // Taking the commitment just folded up to the anchor ties the nullifier to that same note.
  if (derive_nullifier(spending_secret, input_commitment) != public_inputs.nullifier) {
    return TxVerifyError::NullifierMismatch;
  }
  if (output_note.commitment() != public_inputs.output_commitment) return TxVerifyError::OutputCommitmentMismatch;

  // Subtracting from the maximum cannot wrap, whereas the sum could: with an output value of 2^64
  // - 1 and a fee of 1 it would become 0 and match an input note worth 0.
  if (public_inputs.fee > std::numeric_limits<std::uint64_t>::max() - output_note.value) {
    return TxVerifyError::FeeOverflow;
  }
  if (input_note.value != output_note.value + public_inputs.fee) return TxVerifyError::BalanceViolation;

  const Hash32 message = public_inputs.tx_hash();
  if (!mayo3_verify(sender_public_key.bytes(), message, signature.bytes())) return TxVerifyError::InvalidSignature;
  return std::nullopt;
}

}  // namespace vantorel
