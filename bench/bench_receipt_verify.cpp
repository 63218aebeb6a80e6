// Receipt verification on a large tree: verify_receipt for the last leaf of a 1,000,000-leaf
// store, next to a bare LMDB cursor walk over the same 1,000,000 leaves (read each stored leaf,
// compare it with the commitment) in the same run. The check walks the leaves once and folds one
// path, so it should stay within a small factor of the walk.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_support.hpp"
#include "protocol/hex.hpp"
#include "protocol/note.hpp"
#include "protocol/tagged_hash.hpp"
#include "storage/chain_store.hpp"
#include "storage/tests/store_test_util.hpp"
#include "wallet/receipt.hpp"

namespace vantorel {
namespace {

constexpr std::uint64_t kLeaves = 1'000'000;
constexpr std::uint64_t kPerBlock = 10'000;

Hash32 value_hash(std::string_view label, std::uint64_t n) {
  const auto le = u64_le(n);
  return tagged_hash("BENCH", {ByteView(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()), le});
}

const AccountAddress kOwner = value_hash("owner", 0);
Note note_for(std::uint64_t i) { return Note(kOwner, i, value_hash("blinding", i)); }

// The store, built once per process in a temporary directory (removed at exit).
struct BenchStore {
  BenchStore() {
    file = dir.file();
    bench::write_leaf_chain(file, kLeaves, kPerBlock, [](std::uint64_t i) { return value_hash("nullifier", i); },
                            [](std::uint64_t i) { return note_for(i).commitment(); });
  }
  testing::TempDir dir;
  std::filesystem::path file;
};

const BenchStore& bench_store() {
  static const BenchStore s;
  return s;
}

void BM_VerifyReceiptLastLeaf(benchmark::State& state) {
  const BenchStore& s = bench_store();
  auto store = ChainStore::open(s.file);
  if (!store.ok()) return state.SkipWithError("open failed");
  const Note n = note_for(kLeaves - 1);
  const wallet::PaymentReceipt receipt{"", "", n.value, hex::encode(n.blinding), hex::encode(n.commitment()), ""};
  for (auto _ : state) {
    auto r = wallet::verify_receipt(receipt, kOwner, store.value());
    if (r != std::variant<bool, std::string_view>(true)) return state.SkipWithError("receipt did not verify");
  }
  state.counters["leaves"] = static_cast<double>(kLeaves);
}
BENCHMARK(BM_VerifyReceiptLastLeaf)->Unit(benchmark::kMillisecond);

// The same leaves through LMDB directly: one read transaction, one cursor, a comparison per leaf.
// (The store handle above is closed by now: LMDB must not open one file twice in a process.)
void BM_BareLeafCursorWalk(benchmark::State& state) {
  const BenchStore& s = bench_store();
  MDB_env* env = nullptr;
  mdb_env_create(&env);
  mdb_env_set_maxdbs(env, kTableCount);
  mdb_env_set_mapsize(env, std::size_t{1} << 40);
  if (mdb_env_open(env, s.file.c_str(), MDB_NOSUBDIR | MDB_RDONLY, 0644) != 0) {
    mdb_env_close(env);
    return state.SkipWithError("raw open failed");
  }
  const Hash32 wanted = note_for(kLeaves - 1).commitment();
  for (auto _ : state) {
    MDB_txn* txn = nullptr;
    MDB_dbi dbi = 0;
    MDB_cursor* cur = nullptr;
    mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
    mdb_dbi_open(txn, "merkle_tree_nodes", MDB_INTEGERKEY, &dbi);
    mdb_cursor_open(txn, dbi, &cur);
    std::uint64_t first = 0, found = kLeaves;
    MDB_val k{sizeof first, &first}, v{};
    for (int rc = mdb_cursor_get(cur, &k, &v, MDB_SET_RANGE); rc == 0; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
      std::uint64_t key = 0;
      std::memcpy(&key, k.mv_data, sizeof key);
      if (key >= kLeaves) break;
      if (v.mv_size == 32 && std::memcmp(v.mv_data, wanted.data(), 32) == 0) found = key;
    }
    benchmark::DoNotOptimize(found);
    mdb_cursor_close(cur);
    mdb_txn_abort(txn);
    if (found != kLeaves - 1) return state.SkipWithError("leaf not found");
  }
  mdb_env_close(env);
}
BENCHMARK(BM_BareLeafCursorWalk)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorel
