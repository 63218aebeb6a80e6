// TieredPublicInputs::from_bytes on arbitrary input: never crashes or reads past the buffer, and
// whatever parses has its tier's slot counts and re-encodes to a prefix of the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "protocol/tiered_tx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = vantorel::TieredPublicInputs::from_bytes(vantorel::ByteView(data, size));
  const auto* t = std::get_if<vantorel::TieredPublicInputs>(&parsed);
  if (t == nullptr) return 0;
  const auto slots = vantorel::tier_slots(t->tier);
  if (!slots || t->nullifiers.size() != slots->nullifiers || t->commitments.size() != slots->commitments) std::abort();
  vantorel::Bytes again = {'V', 'T', 'P', 'I', t->tier};
  again.insert(again.end(), t->anchor.begin(), t->anchor.end());
  again.push_back(static_cast<std::uint8_t>(t->nullifiers.size()));
  for (const auto& n : t->nullifiers) again.insert(again.end(), n.begin(), n.end());
  again.push_back(static_cast<std::uint8_t>(t->commitments.size()));
  for (const auto& c : t->commitments) again.insert(again.end(), c.begin(), c.end());
  const auto fee = vantorel::u64_le(t->fee);
  const auto flags = vantorel::u64_le(t->flags);
  again.insert(again.end(), fee.begin(), fee.end());
  again.insert(again.end(), flags.begin(), flags.end());
  if (again.size() > size || !std::equal(again.begin(), again.end(), data)) std::abort();
  (void)t->statement_hash();
  return 0;
}
