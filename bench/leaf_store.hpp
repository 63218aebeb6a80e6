#pragma once
// For the scan benchmarks and load tools: a chain store whose note-commitment tree holds a given
// number of leaves, made fast. The store is created with its tables by ChainStore::open, then the
// leaves are written straight into "merkle_tree_nodes" (level-0 keys 0..N-1, 32-byte values) with
// the note count set to N: a fuzzy scan reads nothing else, and the upper tree levels sort after
// every leaf key, so they would not be touched by a walk over the leaves.
#include <lmdb.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/tagged_hash.hpp"
#include "storage/chain_store.hpp"
#include "storage/merkle_tree.hpp"
#include "storage/tables.hpp"

namespace vantorel::bench {

// Ends the program with LMDB's text when `rc` is an error.
inline void check_lmdb(int rc, int line = __builtin_LINE()) {
  if (rc != 0) {
    std::fprintf(stderr, "lmdb (line %d): %s\n", line, mdb_strerror(rc));
    std::abort();
  }
}

// Leaf i's commitment.
inline Hash32 bench_leaf(std::uint64_t i) {
  const auto le = u64_le(i);
  return tagged_hash("BENCH_LEAF", {le});
}

// The bucket of leaf 0: about 15 of a million leaves match, so a scan for it examines every leaf.
inline std::uint16_t sparse_bucket() {
  const Hash32 first = bench_leaf(0);
  return static_cast<std::uint16_t>(first[0] << 8 | first[1]);
}

// Creates the store file at `path` with `leaves` leaves.
inline void write_leaf_store(const std::string& path, std::uint64_t leaves) {
  { (void)ChainStore::open(path).value(); }
  MDB_env* env = nullptr;
  check_lmdb(mdb_env_create(&env));
  check_lmdb(mdb_env_set_maxdbs(env, kTableCount));
  check_lmdb(mdb_env_set_mapsize(env, std::size_t{4} << 30));
  check_lmdb(mdb_env_open(env, path.c_str(), MDB_NOSUBDIR, 0644));
  MDB_txn* txn = nullptr;
  check_lmdb(mdb_txn_begin(env, nullptr, 0, &txn));
  MDB_dbi nodes = 0, meta = 0;
  check_lmdb(mdb_dbi_open(txn, "merkle_tree_nodes", 0, &nodes));
  check_lmdb(mdb_dbi_open(txn, "chain_metadata", 0, &meta));
  for (std::uint64_t i = 0; i < leaves; ++i) {
    std::uint64_t key = merkle_node_key(0, i);
    Hash32 value = bench_leaf(i);
    MDB_val k{sizeof key, &key}, v{value.size(), value.data()};
    check_lmdb(mdb_put(txn, nodes, &k, &v, MDB_APPEND));
  }
  auto count = u64_le(leaves);
  std::string name = "note_count";
  MDB_val k{name.size(), name.data()}, v{count.size(), count.data()};
  check_lmdb(mdb_put(txn, meta, &k, &v, 0));
  check_lmdb(mdb_txn_commit(txn));
  mdb_env_close(env);
}

}  // namespace vantorel::bench
