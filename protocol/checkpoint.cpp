/*
 * Ties a checkpoint's proof bytes to its fields: verify() compares the leading bytes with a fixed
 * magic followed by the hash that statement_hash() recomputes from the current fields.
 */
#include "protocol/checkpoint.hpp"

#include <algorithm>

#include "protocol/tagged_hash.hpp"

namespace vantorel {

std::string_view to_text(CheckpointError error) noexcept {
  switch (error) {
    case CheckpointError::RangeInvalid: return "Checkpoint range invalid: start_height must be less than end_height";
    case CheckpointError::PayloadTooShort: return "Recursive checkpoint proof payload too short";
    case CheckpointError::BadMagic: return "Invalid recursive checkpoint proof magic header";
    case CheckpointError::CommitmentMismatch: return "Recursive proof commitment does not match checkpoint statement";
  }
  return "";
}

Hash32 CheckpointProof::statement_hash() const {
  // The order of these calls is part of the hash, so swapping two fields makes existing proofs
  // mismatch.
  return TaggedHasher(tags::kCheckpointStatement)
      .u64(start_height)
      .u64(end_height)
      .bytes(initial_state_root)
      .bytes(final_state_root)
      .bytes(nullifier_accumulator)
      .u64(total_transactions)
      .finish();
}

std::optional<CheckpointError> CheckpointProof::verify() const {
  // Equal heights are refused too: a range from 100 to 100 is invalid.
  if (start_height >= end_height) return CheckpointError::RangeInvalid;
  // Must precede the comparisons below, which read through a raw pointer and check no length
  // themselves.
  if (recursive_proof_bytes.size() < kMinProofBytes) return CheckpointError::PayloadTooShort;
  const std::string_view magic = tags::kRecursiveCheckpoint;
  const auto* proof = recursive_proof_bytes.data();
  if (!std::equal(magic.begin(), magic.end(), proof)) return CheckpointError::BadMagic;
  const Hash32 statement = statement_hash();
  if (!std::equal(statement.begin(), statement.end(), proof + magic.size())) return CheckpointError::CommitmentMismatch;
  return std::nullopt;
}

}  // namespace vantorel
