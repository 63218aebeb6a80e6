#pragma once
// The 112-byte public record of a transaction, carried in blocks and covered by the transaction
// hash: anchor, nullifier, output commitment, fee, flags (integers little-endian).
#include <array>
#include <cstdint>

#include "protocol/bytes.hpp"

namespace vantorel {

struct PublicInputs {
  static constexpr std::size_t kEncodedBytes = 112;

  Hash32 anchor{};
  Hash32 nullifier{};
  Hash32 output_commitment{};
  std::uint64_t fee = 0;
  std::uint64_t flags = 0;

  std::array<std::uint8_t, kEncodedBytes> to_bytes() const;
  static PublicInputs from_bytes(std::span<const std::uint8_t, kEncodedBytes> bytes);

  // tagged_hash("TLVN_VANTOREL_TX_V1", the 112-byte encoding): the message a sender signs.
  Hash32 tx_hash() const;

  friend bool operator==(const PublicInputs&, const PublicInputs&) = default;
};

}  // namespace vantorel
