// The structural check a chain file gets at open, on a store of 1,000,000 leaves (100 blocks of
// 10,000 records, each with an assembler-sized proof): the page walk alone over the file with its
// pages cached and with them dropped from the cache first, next to a bare LMDB open and read
// transaction, and the whole ChainStore::open, in the same run. Counters give the file's size
// and the walk's cost per GiB of file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lmdb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <span>

#include "bench/bench_support.hpp"
#include "protocol/tagged_hash.hpp"
#include "storage/chain_store.hpp"
#include "storage/file_check.hpp"

namespace vantorel {
namespace {

constexpr std::uint64_t kLeaves = 1'000'000;
constexpr std::uint64_t kPerBlock = 10'000;
constexpr std::size_t kProofBytes = 150'000;

Hash32 value_hash(std::string_view label, std::uint64_t n) {
  const auto le = u64_le(n);
  return tagged_hash("BENCH", {ByteView(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()), le});
}

// The store, built once per process in a temporary directory (removed at exit).
struct BenchStore {
  BenchStore() {
    file = dir.file();
    bench::write_leaf_chain(file, kLeaves, kPerBlock, [](std::uint64_t i) { return value_hash("nullifier", i); },
                            [](std::uint64_t i) { return value_hash("commitment", i); }, kProofBytes);
    size = std::filesystem::file_size(file);
  }
  bench::TempDir dir;
  std::filesystem::path file;
  std::uintmax_t size = 0;
};

const BenchStore& bench_store() {
  static const BenchStore s;
  return s;
}

void set_counters(benchmark::State& state, std::uintmax_t bytes) {
  const double gib = static_cast<double>(bytes) / (1 << 30);
  state.counters["file_MiB"] = static_cast<double>(bytes) / (1 << 20);
  // Seconds per GiB of file: the time of one iteration divided by the file's size in GiB.
  state.counters["s_per_GiB"] =
      benchmark::Counter(gib * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                                            benchmark::Counter::kInvert);
}

// The walk over the file mapped read-only, as opening does; `cold` drops the file's pages from
// the page cache before each walk (the file only, not the machine's whole cache).
void walk_file(benchmark::State& state, bool cold) {
  const BenchStore& s = bench_store();
  const int fd = ::open(s.file.c_str(), O_RDONLY);
  void* map = ::mmap(nullptr, s.size, PROT_READ, MAP_SHARED, fd, 0);
  if (fd < 0 || map == MAP_FAILED) return state.SkipWithError("cannot map the file");
  const std::span<const std::uint8_t> image(static_cast<const std::uint8_t*>(map), s.size);
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      ::madvise(map, s.size, MADV_DONTNEED);
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      state.ResumeTiming();
    }
    if (auto fault = detail::check_page_trees(image, 0)) return state.SkipWithError(fault->c_str());
  }
  ::munmap(map, s.size);
  ::close(fd);
  set_counters(state, s.size);
}

void BM_PageWalkCached(benchmark::State& state) { walk_file(state, false); }
BENCHMARK(BM_PageWalkCached)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PageWalkUncached(benchmark::State& state) { walk_file(state, true); }
BENCHMARK(BM_PageWalkUncached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// What opening costs without the walk: LMDB's open and one read transaction.
void BM_BareLmdbOpen(benchmark::State& state) {
  const BenchStore& s = bench_store();
  for (auto _ : state) {
    MDB_env* env = nullptr;
    MDB_txn* txn = nullptr;
    mdb_env_create(&env);
    mdb_env_set_maxdbs(env, kTableCount);
    mdb_env_set_mapsize(env, std::size_t{1} << 40);
    if (mdb_env_open(env, s.file.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0644) != 0 ||
        mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0) {
      mdb_env_close(env);
      return state.SkipWithError("bare open failed");
    }
    mdb_txn_abort(txn);
    mdb_env_close(env);
  }
  set_counters(state, s.size);
}
BENCHMARK(BM_BareLmdbOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

// ChainStore::open and close, the walk included (its commit of nothing included too).
void BM_ChainStoreOpen(benchmark::State& state) {
  const BenchStore& s = bench_store();
  for (auto _ : state) {
    auto store = ChainStore::open(s.file);
    if (!store.ok()) return state.SkipWithError(store.error().fmt_display().c_str());
  }
  set_counters(state, s.size);
}
BENCHMARK(BM_ChainStoreOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vantorel
