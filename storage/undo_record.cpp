/*
 * Turns undo records into their byte form and reads the leading fields back. Encoding computes the
 * exact size first, allocates once and then writes front to back through one moving pointer.
 * Reading checks length, magic and nullifier count before it touches any field whose offset
 * depends on that count.
 */
#include "storage/undo_record.hpp"

#include <algorithm>
#include <cassert>

namespace vantorel {

namespace {
constexpr std::uint64_t kMaxCount = 0xFFFFFFFFu;
}

bool UndoRecord::fits_byte_form() const {
  return nullifiers.size() <= kMaxCount && prior_nodes.size() <= kMaxCount;
}

std::size_t UndoRecord::encoded_size() const {
  // An entry with a value takes 8 key bytes, 1 flag byte and 32 value bytes, 41 in all; without
  // one it takes 9.
  std::size_t size = kFixedBytes + 32 * nullifiers.size();
  for (const PriorNode& node : prior_nodes) size += node.value ? 41 : 9;
  return size;
}

Bytes UndoRecord::to_bytes() const {
  // Both list sizes are narrowed to 32 bits below, so a longer list would be written with a wrong
  // count.
  assert(fits_byte_form());
  Bytes out(encoded_size());
  std::uint8_t* p = out.data();
  // The helpers share p by reference and advance it, so the order of the calls below is the layout
  // itself.
  auto put_hash = [&p](const Hash32& h) { p = std::copy(h.begin(), h.end(), p); };
  auto put_u64 = [&p](std::uint64_t v) {
    put_u64_le(p, v);
    p += 8;
  };
  auto put_u32 = [&p](std::uint32_t v) {
    put_u32_le(p, v);
    p += 4;
  };
  p = std::copy(std::begin(kMagic), std::end(kMagic), p);
  put_u64(height);
  put_hash(block_hash);
  put_u64(prev_tip_height);
  put_hash(prev_tip_hash);
  put_hash(prev_state_root);
  put_u64(prev_note_count);
  put_u32(static_cast<std::uint32_t>(nullifiers.size()));
  for (const Hash32& n : nullifiers) put_hash(n);
  put_u64(first_leaf_index);
  put_u64(leaves_added);
  put_u32(static_cast<std::uint32_t>(prior_nodes.size()));
  for (const PriorNode& node : prior_nodes) {
    put_u64(node.key);
    *p++ = node.value ? 1 : 0;
    if (node.value) put_hash(*node.value);
  }
  // Any field added here must be counted in encoded_size() too, or the writes no longer end at the
  // buffer's end.
  assert(p == out.data() + out.size());
  return out;
}

std::optional<UndoRecord::Head> UndoRecord::read_head(ByteView bytes) {
  if (bytes.size() < kFixedBytes || !std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin())) return std::nullopt;
  const std::uint64_t count = get_u32_le(bytes.data() + 124);
  // Dividing the bytes left avoids trusting the count: 253 bytes leave 105, room for 3 nullifiers.
  // The fixed 148 include the fields after the list, so the two reads behind it are covered as
  // well.
  if (count > (bytes.size() - kFixedBytes) / 32) return std::nullopt;
  Head head;
  head.height = get_u64_le(bytes.data() + 4);
  std::copy(bytes.begin() + 12, bytes.begin() + 44, head.block_hash.begin());
  // A view, not a copy: the caller's bytes must outlive the head.
  head.nullifiers = bytes.subspan(128, 32 * count);
  head.first_leaf_index = get_u64_le(bytes.data() + 128 + 32 * count);
  head.leaves_added = get_u64_le(bytes.data() + 136 + 32 * count);
  return head;
}

}  // namespace vantorel
