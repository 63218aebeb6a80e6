/*
 * Appends one note commitment to the stored Merkle tree and returns the new root, rewriting the
 * path from leaf to root inside the caller's write transaction. Node reads try the block's own
 * latest writes first, then a cached per-level bound that proves absence, and only then the
 * database. Every node write goes through the block's PriorNodes, which keeps the value from
 * before the block, so one PriorNodes must serve all appends of a block and no other block.
 */
#include "storage/merkle_tree.hpp"

#include <string>

#include "storage/lmdb_env.hpp"

namespace vantorel {

namespace {

StoreError storage_error(int rc) { return StoreError::lmdb(StoreError::Kind::Storage, rc); }

std::string key_text(std::uint64_t key) {
  return "level " + std::to_string(merkle_node_level(key)) + " index " + std::to_string(key & kNodeIndexMask);
}

// The largest index stored at `level` (none when the level has no entry).
StoreResult<std::optional<std::uint64_t>> max_stored_index(detail::Txn& txn, unsigned level) {
  // Seeks the first key of the next level and steps back one entry. With leaves 0 to 4 stored,
  // level 0 seeks level 1 index 0 and steps back to index 4. When nothing lies at or past the
  // bound, as for the root level, the table's last entry is the candidate.
  MDB_cursor* cursor = nullptr;
  int rc = mdb_cursor_open(txn.handle(), txn.env().dbi(Table::MerkleTreeNodes), &cursor);
  if (rc != 0) return storage_error(rc);
  std::uint64_t bound = merkle_node_key(level + 1, 0);
  MDB_val k{sizeof bound, &bound};
  MDB_val v{};
  rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE);
  if (rc == 0) {
    rc = mdb_cursor_get(cursor, &k, &v, MDB_PREV);
  } else if (rc == MDB_NOTFOUND) {
    rc = mdb_cursor_get(cursor, &k, &v, MDB_LAST);
  }
  std::optional<std::uint64_t> found;
  if (rc == 0 && k.mv_size == sizeof(std::uint64_t)) {
    const std::uint64_t key = get_u64_le(static_cast<const std::uint8_t*>(k.mv_data));
    // The step back may land on a lower level, which means this level is empty.
    if (merkle_node_level(key) == level) found = key & kNodeIndexMask;
  }
  mdb_cursor_close(cursor);
  if (rc != 0 && rc != MDB_NOTFOUND) return storage_error(rc);
  return found;
}

}  // namespace

const Hash32* PriorNodes::written(std::uint64_t key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &latest_[it->second];
}

void PriorNodes::record_write(std::uint64_t key, const std::optional<Hash32>& prior, const Hash32& value) {
  // The position is taken before the push, so index_ points at the same slot in entries_ and
  // latest_; both must grow together.
  const auto [it, inserted] = index_.try_emplace(key, static_cast<std::uint32_t>(entries_.size()));
  if (inserted) {
    entries_.push_back(PriorNode{key, prior});
    latest_.push_back(value);
  } else {
    latest_[it->second] = value;
  }
}

StoreResult<Hash32> merkle_append(const MerkleZeroHashes& empty_subtree_hashes, detail::Txn& txn,
                                  PriorNodes& prior_nodes, std::uint64_t leaf_index, const Hash32& commitment) {
  // Leaf 2^32 would end its path at level 32 index 1, beside the root key.
  if (leaf_index >= kMaxLeafCount) {
    return StoreError::storage(DbFailure{
        0, "note-commitment tree is full: no leaf index " + std::to_string(leaf_index) + " in a depth-32 tree"});
  }

  // The value `key` holds in this transaction: what this block last wrote to it; else absent when
  // it lies right of everything stored at its level; else the stored entry.
  auto read_node = [&](std::uint64_t key) -> StoreResult<std::optional<Hash32>> {
    if (const Hash32* latest = prior_nodes.written(key)) return std::optional<Hash32>(*latest);
    const unsigned level = merkle_node_level(key);
    auto& max_slot = prior_nodes.max_stored_[level];
    // The bound stays valid though the block adds nodes further right, because those are found by
    // written() above.
    if (!max_slot) {
      auto max = max_stored_index(txn, level);
      if (!max.ok()) return max.error();
      max_slot = max.value();
    }
    // The outer optional says whether the level was looked up, the inner one whether it held
    // anything.
    if (!*max_slot || (key & kNodeIndexMask) > **max_slot) return std::optional<Hash32>();
    ByteView stored;
    const int rc = txn.get(Table::MerkleTreeNodes, key, stored);
    if (rc == MDB_NOTFOUND) return std::optional<Hash32>();
    if (rc != 0) return storage_error(rc);
    if (stored.size() != 32) {
      return StoreError::codec("merkle_tree_nodes entry at " + key_text(key) + " is " + std::to_string(stored.size()) +
                               " bytes, not 32");
    }
    Hash32 h{};
    std::copy(stored.begin(), stored.end(), h.begin());
    return std::optional<Hash32>(h);
  };

  // Writes `value` at `key`, entering the node's value from before the block on its first write.
  auto write_node = [&](std::uint64_t key, const Hash32& value) -> std::optional<StoreError> {
    std::optional<Hash32> prior;
    // The prior must be read before the put below replaces it.
    if (!prior_nodes.contains(key)) {
      auto stored = read_node(key);
      if (!stored.ok()) return stored.error();
      prior = stored.value();
    }
    prior_nodes.record_write(key, prior, value);
    const int rc = txn.put(Table::MerkleTreeNodes, key, value);
    if (rc != 0) return storage_error(rc);
    return std::nullopt;
  };

  int rc = txn.put(Table::NoteCommitments, leaf_index, commitment);
  if (rc != 0) return storage_error(rc);
  if (auto err = write_node(merkle_node_key(0, leaf_index), commitment)) return *err;

  Hash32 cur = commitment;
  std::uint64_t index = leaf_index;
  for (unsigned level = 0; level < MERKLE_DEPTH; ++level) {
    // Leaf 5 pairs with 4 on its left, then its parent 2 with 3 on its right; an odd index puts
    // the sibling first in the hash.
    auto sibling = read_node(merkle_node_key(level, index) ^ 1);
    if (!sibling.ok()) return sibling.error();
    const Hash32& sib = sibling.value() ? *sibling.value() : empty_subtree_hashes[level];
    cur = (index & 1) ? merkle_node_hash(sib, cur) : merkle_node_hash(cur, sib);
    index >>= 1;
    if (auto err = write_node(merkle_node_key(level + 1, index), cur)) return *err;
  }
  return cur;
}

}  // namespace vantorel
