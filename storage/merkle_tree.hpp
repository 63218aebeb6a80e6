#pragma once
// The note-commitment tree as stored in "merkle_tree_nodes": node keys, and merkle_append, the
// one operation that writes the tree (only inside ChainStore::apply_block's write transaction).
//
// node_key(level, index) = (level << 56) | (index & 0x00FFFFFFFFFFFFFF); level 0 are the leaves
// (the commitments themselves), level 32 the root (key 0x2000000000000000). A key without an entry
// stands for the empty subtree of its level. The sibling of a key is key ^ 1.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "protocol/bytes.hpp"
#include "protocol/merkle.hpp"
#include "storage/store_error.hpp"

namespace vantorel {

namespace detail {
class Txn;
}

inline constexpr std::uint64_t kNodeIndexMask = 0x00FFFFFFFFFFFFFFULL;
// A depth-32 tree has room for leaf indexes 0 to 2^32 - 1.
inline constexpr std::uint64_t kMaxLeafCount = std::uint64_t{1} << MERKLE_DEPTH;

constexpr std::uint64_t merkle_node_key(unsigned level, std::uint64_t index) {
  return (std::uint64_t{level} << 56) | (index & kNodeIndexMask);
}
constexpr unsigned merkle_node_level(std::uint64_t key) { return static_cast<unsigned>(key >> 56); }

// One node a block overwrote: its key and its value before the block (nullopt: it had none).
struct PriorNode {
  std::uint64_t key = 0;
  std::optional<Hash32> value;
  friend bool operator==(const PriorNode&, const PriorNode&) = default;
};

// The prior_nodes map of one block: for each node the block's appends wrote, the value it had
// before the block, entered at the first write and never changed by later ones. Entries keep the
// order of their first write. It also remembers the latest value written to each such node, so
// later appends of the same block read those nodes without a database lookup.
class PriorNodes {
 public:
  bool contains(std::uint64_t key) const { return index_.contains(key); }
  const std::vector<PriorNode>& entries() const { return entries_; }
  std::vector<PriorNode> take_entries() && { return std::move(entries_); }

 private:
  friend StoreResult<Hash32> merkle_append(const MerkleZeroHashes&, detail::Txn&, PriorNodes&, std::uint64_t,
                                           const Hash32&);
  // The latest value this block wrote to key, or nullptr.
  const Hash32* written(std::uint64_t key) const;
  // Enters key with its prior value unless present, and sets its latest value.
  void record_write(std::uint64_t key, const std::optional<Hash32>& prior, const Hash32& value);

  std::vector<PriorNode> entries_;
  std::vector<Hash32> latest_;
  std::unordered_map<std::uint64_t, std::uint32_t> index_;
  // Per level: the largest index stored at that level when the block first looked (or none),
  // so that a node to the right of it, not written by the block, is known absent without a lookup.
  std::optional<std::optional<std::uint64_t>> max_stored_[MERKLE_DEPTH + 1];
};

// Appends commitment c as leaf `leaf_index` inside the write transaction `txn`: writes
// note_commitments[leaf_index] = c and every node on the leaf's path (33 nodes), reading the 32
// siblings (absent = empty_subtree_hashes of the level), and enters first-written nodes into
// prior_nodes. Returns the new root. Errors: Storage for a database failure and for a leaf index
// of 2^32 or more (the tree is full); Codec for a stored node that is not 32 bytes. On error the
// caller must abandon the transaction.
StoreResult<Hash32> merkle_append(const MerkleZeroHashes& empty_subtree_hashes, detail::Txn& txn,
                                  PriorNodes& prior_nodes, std::uint64_t leaf_index, const Hash32& commitment);

}  // namespace vantorel
