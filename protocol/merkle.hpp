#pragma once
// The depth-32 note-commitment tree's hashing rules: the parent of two children, the table of
// empty-subtree hashes, and the fold of a leaf along its authentication path.
#include <array>
#include <cstdint>
#include <span>

#include "protocol/bytes.hpp"

namespace vantorel {

inline constexpr unsigned MERKLE_DEPTH = 32;

using MerkleZeroHashes = std::array<Hash32, MERKLE_DEPTH + 1>;

// tagged_hash("TLVN_MERKLE_NODE_V1", left, right).
Hash32 merkle_node_hash(const Hash32& left, const Hash32& right);

// Entry 0 is 32 zero bytes; entry i is merkle_node_hash(entry i-1, entry i-1). Entry 32 is the
// root of the empty tree.
MerkleZeroHashes merkle_zero_hashes();

// The sibling hashes along a leaf's path to the root, level 0 (next to the leaf) first.
using MerklePath = std::array<Hash32, MERKLE_DEPTH>;

// The root that `leaf` at `leaf_index` leads to along `siblings`: at level i, bit i of the index
// says whether the current node is the right (1) or left (0) child. Bits 32 to 63 are ignored.
Hash32 merkle_fold(const Hash32& leaf, const MerklePath& siblings, std::uint64_t leaf_index);

}  // namespace vantorel
