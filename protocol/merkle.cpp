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

}  // namespace vantorel
