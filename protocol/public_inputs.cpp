/*
 * Converts a PublicInputs to and from its fixed 112-byte form and hashes that form under the
 * transaction tag. Both directions spell out the offsets 0, 32, 64, 96 and 104, so a layout change
 * must be made in both and also changes what tx_hash() covers.
 */
#include "protocol/public_inputs.hpp"

#include <algorithm>

#include "protocol/tagged_hash.hpp"

namespace vantorel {

std::array<std::uint8_t, PublicInputs::kEncodedBytes> PublicInputs::to_bytes() const {
  std::array<std::uint8_t, kEncodedBytes> out{};
  std::copy(anchor.begin(), anchor.end(), out.begin());
  std::copy(nullifier.begin(), nullifier.end(), out.begin() + 32);
  std::copy(output_commitment.begin(), output_commitment.end(), out.begin() + 64);
  put_u64_le(out.data() + 96, fee);
  put_u64_le(out.data() + 104, flags);
  return out;
}

// The fixed-extent span leaves the length check to the caller; no field value is refused here,
// unknown flags included.
PublicInputs PublicInputs::from_bytes(std::span<const std::uint8_t, kEncodedBytes> bytes) {
  PublicInputs p;
  std::copy_n(bytes.begin(), 32, p.anchor.begin());
  std::copy_n(bytes.begin() + 32, 32, p.nullifier.begin());
  std::copy_n(bytes.begin() + 64, 32, p.output_commitment.begin());
  p.fee = get_u64_le(bytes.data() + 96);
  p.flags = get_u64_le(bytes.data() + 104);
  return p;
}

Hash32 PublicInputs::tx_hash() const {
  const auto encoded = to_bytes();
  return tagged_hash(tags::kTransaction, {encoded});
}

}  // namespace vantorel
