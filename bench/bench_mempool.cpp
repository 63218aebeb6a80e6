// Mempool costs at the daemon's capacity (10,000 pooled transactions):
// - BM_VerifyTransaction: Transaction::verify alone (MAYO-3 check included);
// - BM_InsertFullPool: a complete Mempool::insert into a full pool (admission check, verify,
//   eviction of the lowest fee, pooling); minus BM_VerifyTransaction this is the pool's own cost;
// - BM_PoolVerifiedFullPool: only the write-locked indexing step of insert (eviction + three map
//   operations), measured directly through the test inspector with unsigned transactions;
// - BM_Drain1000FromFullPool: Mempool::drain(1000) from 10,000 (refilled between rounds, untimed);
// - BM_FullPoolMemory: the resident memory a full pool adds to the process (its records' slab
//   pages and its tables' heap blocks, from /proc/self/statm before and after filling) against
//   the raw bytes of 10,000 transaction records.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "protocol/mempool.hpp"
#include "protocol/tests/mempool_internals.hpp"
#include "protocol/tests/tx_fixture.hpp"

namespace vantorel {
namespace {

using tx_fixture::make_transaction;

constexpr std::uint64_t kCapacity = MEMPOOL_CAPACITY;

// The bytes of one transaction record's fields, with no padding or container overhead.
constexpr std::size_t kRawRecordBytes = PublicInputs::kEncodedBytes + 2 * (32 + 8 + 32) + 32 +
                                        MERKLE_DEPTH * 32 + 8 + kMayo3PublicKeyBytes + kMayo3SignatureBytes;

// Fills `pool` to capacity with unsigned transactions of fees 10..509 (seeds from `seed_base`).
void fill(Mempool& pool, std::uint64_t seed_base) {
  for (std::uint64_t i = 0; i < kCapacity; ++i) {
    (void)MempoolInspector::pool_verified(pool, make_transaction({.seed = seed_base + i, .fee = 10 + i % 500, .sign = false}));
  }
}

void BM_VerifyTransaction(benchmark::State& state) {
  const Transaction tx = make_transaction({.seed = 1});
  for (auto _ : state) benchmark::DoNotOptimize(tx.verify());
}
BENCHMARK(BM_VerifyTransaction)->Unit(benchmark::kMicrosecond);

void BM_InsertFullPool(benchmark::State& state) {
  constexpr std::uint64_t kSigned = 2000;
  std::vector<Transaction> signed_txs;
  signed_txs.reserve(kSigned);
  for (std::uint64_t i = 0; i < kSigned; ++i) {
    signed_txs.push_back(make_transaction({.seed = 5'000'000 + i, .fee = 1000 + i}));  // each beats the lowest
  }
  Mempool pool(kCapacity);
  fill(pool, 0);
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == signed_txs.size()) state.SkipWithError("ran out of signed transactions");
    benchmark::DoNotOptimize(pool.insert(std::move(signed_txs[next++])));
  }
}
BENCHMARK(BM_InsertFullPool)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_PoolVerifiedFullPool(benchmark::State& state) {
  constexpr std::size_t kBatch = 10000;
  Mempool pool(kCapacity);
  fill(pool, 0);
  std::uint64_t seed = 1'000'000;
  std::vector<Transaction> batch;
  std::size_t next = kBatch;
  for (auto _ : state) {
    if (next == kBatch) {
      state.PauseTiming();
      batch.clear();
      for (std::size_t i = 0; i < kBatch; ++i, ++seed) {
        batch.push_back(make_transaction({.seed = seed, .fee = seed, .sign = false}));  // rising fees
      }
      next = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(MempoolInspector::pool_verified(pool, std::move(batch[next++])));
  }
}
BENCHMARK(BM_PoolVerifiedFullPool)->Unit(benchmark::kMicrosecond);

void BM_Drain1000FromFullPool(benchmark::State& state) {
  Mempool pool(kCapacity);
  fill(pool, 0);
  std::uint64_t seed = 2'000'000;
  for (auto _ : state) {
    std::vector<Transaction> drained = pool.drain(1000);
    state.PauseTiming();
    if (drained.size() != 1000) state.SkipWithError("drain returned too few");
    drained.clear();
    for (int i = 0; i < 1000; ++i, ++seed) {
      (void)MempoolInspector::pool_verified(pool, make_transaction({.seed = seed, .fee = 10 + seed % 500, .sign = false}));
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Drain1000FromFullPool)->Unit(benchmark::kMicrosecond);

// Resident bytes of this process.
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size_pages = 0;
  std::uint64_t resident_pages = 0;
  statm >> size_pages >> resident_pages;
  return static_cast<double>(resident_pages) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

void BM_FullPoolMemory(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Transaction> txs;
    txs.reserve(kCapacity);
    for (std::uint64_t i = 0; i < kCapacity; ++i) txs.push_back(make_transaction({.seed = i, .fee = 10 + i % 500, .sign = false}));
    malloc_trim(0);
    const double before = resident_bytes();
    state.ResumeTiming();
    {
      Mempool pool(kCapacity);
      for (Transaction& tx : txs) (void)MempoolInspector::pool_verified(pool, std::move(tx));
      state.PauseTiming();
      const double pool_bytes = resident_bytes() - before;
      const double raw_bytes = static_cast<double>(kCapacity * kRawRecordBytes);
      state.counters["pool_MB"] = pool_bytes / 1e6;
      state.counters["raw_MB"] = raw_bytes / 1e6;
      state.counters["ratio"] = pool_bytes / raw_bytes;
      state.counters["sizeof_tx"] = static_cast<double>(sizeof(Transaction));
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_FullPoolMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorel
