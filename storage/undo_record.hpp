#pragma once
// The undo record written for every applied block under its height in "undo_journal": what the
// block changed, so that it could be rolled back. Nothing rolls a block back yet; block reads use
// its head to check the stored block against what its commit recorded.
//
// Byte form (integers little-endian; c nullifiers, m prior nodes):
//   0 "VRUN" | 4 height(8) | 12 block_hash(32) | 44 prev_tip_height(8) | 52 prev_tip_hash(32) |
//   84 prev_state_root(32) | 116 prev_note_count(8) | 124 c(4) | 128 c x 32 nullifiers |
//   128+32c first_leaf_index(8) | 136+32c leaves_added(8) | 144+32c m(4) |
//   148+32c m entries: node_key(8) then 1 + 32-byte prior value, or 0 alone (no prior value).
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/bytes.hpp"
#include "storage/merkle_tree.hpp"

namespace vantorel {

struct UndoRecord {
  static constexpr std::uint8_t kMagic[4] = {'V', 'R', 'U', 'N'};
  static constexpr std::size_t kFixedBytes = 148;

  std::uint64_t height = 0;
  Hash32 block_hash{};
  std::uint64_t prev_tip_height = 0;
  Hash32 prev_tip_hash{};
  Hash32 prev_state_root{};
  std::uint64_t prev_note_count = 0;
  std::vector<Hash32> nullifiers;  // one per record, in record order
  std::uint64_t first_leaf_index = 0;
  std::uint64_t leaves_added = 0;
  std::vector<PriorNode> prior_nodes;  // each key once

  // Both lists fit their 4-byte counts.
  bool fits_byte_form() const;
  std::size_t encoded_size() const;
  // Precondition: fits_byte_form().
  Bytes to_bytes() const;

  // The fields of a stored record up to its leaves (not the prior nodes); views into `bytes`.
  struct Head {
    std::uint64_t height = 0;
    Hash32 block_hash{};
    ByteView nullifiers;  // 32 bytes each, in record order
    std::uint64_t first_leaf_index = 0;
    std::uint64_t leaves_added = 0;
  };
  // nullopt when `bytes` is too short for its head or lacks the magic.
  static std::optional<Head> read_head(ByteView bytes);
};

}  // namespace vantorel
