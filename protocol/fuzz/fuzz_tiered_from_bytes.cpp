// TieredPublicInputs::from_bytes on arbitrary input: never crashes or reads past the buffer, and
// whatever parses has its tier's slot counts and re-encodes to a prefix of the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "protocol/tests/tiered_buffer.hpp"
#include "protocol/tiered_tx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = vantorel::TieredPublicInputs::from_bytes(vantorel::ByteView(data, size));
  const auto* t = std::get_if<vantorel::TieredPublicInputs>(&parsed);
  if (t == nullptr) return 0;
  const auto slots = vantorel::tier_slots(t->tier);
  if (!slots || t->nullifiers.size() != slots->nullifiers || t->commitments.size() != slots->commitments) std::abort();
  const vantorel::Bytes again = vantorel::tiered_buffer::encode(*t);
  if (again.size() > size || !std::equal(again.begin(), again.end(), data)) std::abort();
  (void)t->statement_hash();
  return 0;
}
