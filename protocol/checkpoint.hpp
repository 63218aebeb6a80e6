#pragma once
// A recursive checkpoint statement and its structural check. The proof payload must open with
// the 38-byte magic "TLVN_RECURSIVE_KOALABEAR_CHECKPOINT_V1" followed by the statement hash;
// bytes after the first 70 are not read. No proof system runs.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/bytes.hpp"

namespace vantorel {

enum class CheckpointError {
  RangeInvalid,       // "Checkpoint range invalid: start_height must be less than end_height"
  PayloadTooShort,    // "Recursive checkpoint proof payload too short" (under 70 bytes)
  BadMagic,           // "Invalid recursive checkpoint proof magic header"
  CommitmentMismatch  // "Recursive proof commitment does not match checkpoint statement"
};
std::string_view to_text(CheckpointError error) noexcept;

struct CheckpointProof {
  static constexpr std::size_t kMinProofBytes = 70;  // magic (38) + statement hash (32)

  std::uint64_t start_height = 0;
  std::uint64_t end_height = 0;
  Hash32 initial_state_root{};
  Hash32 final_state_root{};
  Hash32 nullifier_accumulator{};
  std::uint64_t total_transactions = 0;
  std::vector<std::uint8_t> recursive_proof_bytes;  // not part of the statement

  // BLAKE3 of "TLVN_CHECKPOINT_STATEMENT_V1", start and end height (LE), the three roots and
  // total_transactions (LE): 148 bytes hashed.
  Hash32 statement_hash() const;

  // Checks in order: start_height < end_height, payload of at least 70 bytes, the magic, the
  // statement hash at bytes 38..69. The first failure is returned.
  std::optional<CheckpointError> verify() const;
};

}  // namespace vantorel
