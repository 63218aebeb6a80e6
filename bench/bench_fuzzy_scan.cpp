// Fuzzy note scan over a tree of 1,000,000 leaves: fuzzy_scan_handler for a bucket with few
// matches (so it walks every leaf), next to a bare LMDB cursor walk over the same level-0 nodes
// in the same run (one read transaction, MDB_SET_RANGE then MDB_NEXT, the same two-byte test).
// Target: the scan within 2x of the bare walk.
//
// The leaves are written straight into "merkle_tree_nodes" (level-0 keys 0..N-1, 32-byte values)
// with the note count set to N: the scan reads nothing else, and the upper tree levels sort after
// every leaf key, so they would not be touched by either walk.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <stdlib.h>

#include <filesystem>
#include <cstring>
#include <optional>
#include <string>

#include "daemon/server/note_scan_routes.hpp"
#include "bench/bench_support.hpp"
#include "protocol/tagged_hash.hpp"
#include "storage/chain_store.hpp"
#include "storage/merkle_tree.hpp"
#include "storage/tables.hpp"

namespace vantorel {
namespace {

constexpr std::uint64_t kLeaves = 1'000'000;

using bench::TempDir;

void check(int rc, int line = __builtin_LINE()) {
  if (rc != 0) {
    std::fprintf(stderr, "lmdb (line %d): %s\n", line, mdb_strerror(rc));
    std::abort();
  }
}

Hash32 leaf(std::uint64_t i) {
  const auto le = u64_le(i);
  return tagged_hash("BENCH_LEAF", {le});
}

// The store, created with its tables by ChainStore::open, then filled with raw LMDB writes.
struct Fixture {
  Fixture() {
    { (void)ChainStore::open(dir.file()).value(); }
    MDB_env* env = nullptr;
    check(mdb_env_create(&env));
    check(mdb_env_set_maxdbs(env, kTableCount));
    check(mdb_env_set_mapsize(env, std::size_t{4} << 30));
    check(mdb_env_open(env, dir.file().c_str(), MDB_NOSUBDIR, 0644));
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(env, nullptr, 0, &txn));
    MDB_dbi nodes = 0, meta = 0;
    check(mdb_dbi_open(txn, "merkle_tree_nodes", 0, &nodes));
    check(mdb_dbi_open(txn, "chain_metadata", 0, &meta));
    for (std::uint64_t i = 0; i < kLeaves; ++i) {
      std::uint64_t key = merkle_node_key(0, i);
      Hash32 value = leaf(i);
      MDB_val k{sizeof key, &key}, v{value.size(), value.data()};
      check(mdb_put(txn, nodes, &k, &v, MDB_APPEND));
    }
    auto count = u64_le(kLeaves);
    std::string name = "note_count";
    MDB_val k{name.size(), name.data()}, v{count.size(), count.data()};
    check(mdb_put(txn, meta, &k, &v, 0));
    check(mdb_txn_commit(txn));
    mdb_env_close(env);
    // The bucket of leaf 0: about 15 of a million leaves match, so the scan examines every leaf.
    bucket = static_cast<std::uint16_t>(leaf(0)[0] << 8 | leaf(0)[1]);
  }
  // The node state over the store, opened on first use (LMDB allows one environment per file and
  // process, so the bare walk, which has its own, runs first and closes it).
  const daemon::NodeState& state() {
    if (!state_) {
      state_.emplace(daemon::NodeState{ChainStore::open(dir.file()).value(), std::make_shared<Mempool>(10),
                                       daemon::server::EventSender(daemon::server::EVENT_CHANNEL_CAPACITY)});
    }
    return *state_;
  }

  TempDir dir;
  std::uint16_t bucket = 0;

 private:
  std::optional<daemon::NodeState> state_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_BareCursorWalk(benchmark::State& st) {
  Fixture& f = fixture();
  // Its own read-only environment on the file, closed before the scan benchmark opens the store.
  MDB_env* env = nullptr;
  check(mdb_env_create(&env));
  check(mdb_env_set_maxdbs(env, kTableCount));
  check(mdb_env_open(env, f.dir.file().c_str(), MDB_NOSUBDIR | MDB_RDONLY | MDB_NOTLS, 0644));
  MDB_txn* setup = nullptr;
  MDB_dbi nodes = 0;
  check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &setup));
  check(mdb_dbi_open(setup, "merkle_tree_nodes", 0, &nodes));
  check(mdb_txn_commit(setup));  // keeps the table handle
  std::uint64_t matches = 0;
  for (auto _ : st) {
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn));
    MDB_cursor* cur = nullptr;
    check(mdb_cursor_open(txn, nodes, &cur));
    std::uint64_t first = 0;
    MDB_val k{sizeof first, &first}, v{};
    matches = 0;
    for (int rc = mdb_cursor_get(cur, &k, &v, MDB_SET_RANGE); rc == 0; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
      std::uint64_t key = 0;
      std::memcpy(&key, k.mv_data, sizeof key);
      if (key >= kLeaves) break;
      const auto* b = static_cast<const std::uint8_t*>(v.mv_data);
      if ((b[0] << 8 | b[1]) == f.bucket) ++matches;
    }
    mdb_cursor_close(cur);
    mdb_txn_abort(txn);
    benchmark::DoNotOptimize(matches);
  }
  mdb_env_close(env);
  st.counters["matches"] = static_cast<double>(matches);
  st.counters["leaves/s"] = benchmark::Counter(static_cast<double>(kLeaves), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BareCursorWalk)->Unit(benchmark::kMillisecond);

void BM_FuzzyScanWholeTree(benchmark::State& st) {
  Fixture& f = fixture();
  std::size_t entries = 0;
  for (auto _ : st) {
    auto r = daemon::server::fuzzy_scan_handler(f.state(), daemon::server::FuzzySyncQuery{f.bucket, 0, 1000});
    entries = std::get<std::vector<daemon::server::FuzzySyncEntry>>(r).size();
    benchmark::DoNotOptimize(entries);
  }
  st.counters["entries"] = static_cast<double>(entries);
  st.counters["leaves/s"] = benchmark::Counter(static_cast<double>(kLeaves), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FuzzyScanWholeTree)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorel
