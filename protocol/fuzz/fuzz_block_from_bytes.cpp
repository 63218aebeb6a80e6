// Block::from_bytes on arbitrary input: never crashes, never reserves more than the input can
// fill, and whatever parses re-encodes to a prefix of the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "protocol/block.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = vantorel::Block::from_bytes(vantorel::ByteView(data, size));
  if (const auto* block = std::get_if<vantorel::Block>(&parsed)) {
    const vantorel::Bytes again = block->to_bytes();
    if (again.size() > size || !std::equal(again.begin(), again.end(), data)) std::abort();
    // The parsed form of an exact encoding is the same block.
    const auto reparsed = vantorel::Block::from_bytes(again);
    if (!std::holds_alternative<vantorel::Block>(reparsed) || std::get<vantorel::Block>(reparsed) != *block) {
      std::abort();
    }
  }
  return 0;
}
