#pragma once
// Tiered transactions: several nullifiers and output commitments in one statement, carried as
// the tiered public-input buffer (integers little-endian; n, m = the tier's slot counts):
//
//   0        4   magic "VTPI"                 38 + 32n      1   commitment count (= m)
//   4        1   tier (1 or 2)                39 + 32n   32 x m commitments
//   5       32   anchor                       39 + 32n + 32m 8  fee
//   37       1   nullifier count (= n)        47 + 32n + 32m 8  flags
//   38   32 x n  nullifiers                   55 + 32n + 32m    trailing bytes, ignored
//
// Tier 1 has 2 nullifier and 2 commitment slots (183 bytes), tier 2 has 4 and 8 (439 bytes).
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/bytes.hpp"

namespace vantorel {

enum class TieredParseError {
  TooShort,                   // "Buffer too short for tiered public inputs" (under 55 bytes)
  BadMagic,                   // "Invalid tiered magic header"
  UnknownTier,                // "Unknown transaction tier"
  NullifierCountMismatch,     // "Nullifier count does not match tier slot count"
  NullifiersTruncated,        // "EOF reading nullifiers"
  CommitmentsTruncated,       // "EOF reading commitments" (also: no commitment count byte)
  CommitmentCountMismatch,    // "Commitment count does not match tier slot count"
  FeeOrFlagsMissing,          // "Missing fee or flags"
};
std::string_view to_text(TieredParseError error) noexcept;

struct TieredPublicInputs {
  static constexpr std::size_t kMinBufferBytes = 55;

  std::uint8_t tier = 0;  // 1 or 2
  Hash32 anchor{};
  std::vector<Hash32> nullifiers;   // the tier's nullifier slot count of them, buffer order
  std::vector<Hash32> commitments;  // the tier's commitment slot count of them, buffer order
  std::uint64_t fee = 0;
  std::uint64_t flags = 0;  // hashed, never interpreted

  // Parses the buffer; checks run in layout order and the first failure is returned. Bytes after
  // the flags are ignored.
  static std::variant<TieredPublicInputs, TieredParseError> from_bytes(ByteView buffer);

  // tagged_hash("TLVN_TIERED_TX_STATEMENT_V1", tier byte, anchor, nullifiers, commitments,
  // fee LE, flags LE): 204 hashed bytes for tier 1, 460 for tier 2. The message the sender signs.
  Hash32 statement_hash() const;

  friend bool operator==(const TieredPublicInputs&, const TieredPublicInputs&) = default;
};

// Slot counts of a tier (nullopt for anything but 1 and 2).
struct TierSlots {
  std::size_t nullifiers;
  std::size_t commitments;
};
std::optional<TierSlots> tier_slots(std::uint8_t tier) noexcept;

}  // namespace vantorel
