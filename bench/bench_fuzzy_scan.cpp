// Fuzzy note scan over a tree of 1,000,000 leaves: fuzzy_scan_handler for a bucket with few
// matches (so it walks every leaf), next to a bare LMDB cursor walk over the same level-0 nodes
// in the same run (one read transaction, MDB_SET_RANGE then MDB_NEXT, the same two-byte test).
// Target: the scan within 2x of the bare walk. The store is bench/leaf_store.hpp's.
#include <benchmark/benchmark.h>
#include <lmdb.h>

#include <cstring>
#include <optional>
#include <string>

#include "bench/bench_support.hpp"
#include "bench/leaf_store.hpp"
#include "daemon/server/note_scan_routes.hpp"

namespace vantorel {
namespace {

constexpr std::uint64_t kLeaves = 1'000'000;

using bench::TempDir;

using bench::check_lmdb;

struct Fixture {
  Fixture() : bucket(bench::sparse_bucket()) { bench::write_leaf_store(dir.file(), kLeaves); }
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
  check_lmdb(mdb_env_create(&env));
  check_lmdb(mdb_env_set_maxdbs(env, kTableCount));
  check_lmdb(mdb_env_open(env, f.dir.file().c_str(), MDB_NOSUBDIR | MDB_RDONLY | MDB_NOTLS, 0644));
  MDB_txn* setup = nullptr;
  MDB_dbi nodes = 0;
  check_lmdb(mdb_txn_begin(env, nullptr, MDB_RDONLY, &setup));
  check_lmdb(mdb_dbi_open(setup, "merkle_tree_nodes", 0, &nodes));
  check_lmdb(mdb_txn_commit(setup));  // keeps the table handle
  std::uint64_t matches = 0;
  for (auto _ : st) {
    MDB_txn* txn = nullptr;
    check_lmdb(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn));
    MDB_cursor* cur = nullptr;
    check_lmdb(mdb_cursor_open(txn, nodes, &cur));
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
