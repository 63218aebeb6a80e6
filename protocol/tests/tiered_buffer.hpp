#pragma once
// Test helper: the tiered public-input buffer of a TieredPublicInputs in its wire layout (the
// parser's inverse), with optional trailing bytes. The counts written are the list sizes.
#include <string_view>

#include "protocol/tiered_tx.hpp"

namespace vantorel::tiered_buffer {

inline Bytes encode(const TieredPublicInputs& t, const Bytes& trailing = {}) {
  Bytes b;
  b.reserve(64 + 32 * (t.nullifiers.size() + t.commitments.size()) + trailing.size());
  for (const char c : std::string_view("VTPI")) b.push_back(static_cast<std::uint8_t>(c));
  b.push_back(t.tier);
  b.insert(b.end(), t.anchor.begin(), t.anchor.end());
  b.push_back(static_cast<std::uint8_t>(t.nullifiers.size()));
  for (const Hash32& n : t.nullifiers) b.insert(b.end(), n.begin(), n.end());
  b.push_back(static_cast<std::uint8_t>(t.commitments.size()));
  for (const Hash32& c : t.commitments) b.insert(b.end(), c.begin(), c.end());
  const auto fee = u64_le(t.fee);
  const auto flags = u64_le(t.flags);
  b.insert(b.end(), fee.begin(), fee.end());
  b.insert(b.end(), flags.begin(), flags.end());
  b.insert(b.end(), trailing.begin(), trailing.end());
  return b;
}

}  // namespace vantorel::tiered_buffer
