/*
 * Hashes pairs of nodes into parents; the empty-subtree table and the path fold share that one
 * node hash, so their roots are comparable.
 */
#include "protocol/merkle.hpp"

#include "protocol/tagged_hash.hpp"

namespace vantorel {

Hash32 merkle_node_hash(const Hash32& left, const Hash32& right) {
  return tagged_hash(tags::kMerkleNode, {left, right});
}

MerkleZeroHashes merkle_zero_hashes() {
  MerkleZeroHashes table{};
  for (unsigned level = 1; level <= MERKLE_DEPTH; ++level) {
    table[level] = merkle_node_hash(table[level - 1], table[level - 1]);
  }
  return table;
}

Hash32 merkle_fold(const Hash32& leaf, const MerklePath& siblings, std::uint64_t leaf_index) {
  Hash32 cur = leaf;
  for (unsigned level = 0; level < MERKLE_DEPTH; ++level) {
    // For leaf_index 5 (binary 101), the sibling goes left at levels 0 and 2 and right at the
    // others.
    cur = ((leaf_index >> level) & 1U) == 0 ? merkle_node_hash(cur, siblings[level])
                                            : merkle_node_hash(siblings[level], cur);
  }
  return cur;
}

}  // namespace vantorel
