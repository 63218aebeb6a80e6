#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "protocol/mempool.hpp"
#include "protocol/tests/mempool_internals.hpp"
#include "protocol/tests/tx_fixture.hpp"

namespace vantorel {
namespace {

using tx_fixture::make_transaction;

constexpr unsigned kThreads = 8;

// Runs body(thread_index) on kThreads threads released together.
template <typename Body>
void run_together(Body body) {
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      body(t);
    });
  }
  for (auto& th : threads) th.join();
}

TEST(MempoolConcurrent, ExactlyOneTransactionPerNullifierIsPooled) {
  constexpr std::uint64_t kNullifiers = 24;
  constexpr std::uint64_t kVariants = 4;  // per nullifier: same input note, other flags and fee
  // Built up front (signing is not what is under test); thread t takes every kThreads-th one,
  // so the variants of one nullifier race on different threads.
  std::vector<Transaction> txs;
  for (std::uint64_t v = 0; v < kVariants; ++v) {
    for (std::uint64_t n = 0; n < kNullifiers; ++n) {
      txs.push_back(make_transaction({.seed = n, .output_value = 1000 - 10 * v, .fee = 10 + 10 * v, .flags = v}));
    }
  }
  Mempool pool(MEMPOOL_CAPACITY);
  std::atomic<std::size_t> pooled{0}, double_spends{0}, other{0};
  run_together([&](unsigned t) {
    for (std::size_t i = t; i < txs.size(); i += kThreads) {
      const Hash32 probe = txs[i].public_inputs.nullifier;
      (void)pool.check_admission({&probe, 1}, 10);  // readers interleave with the writers
      const auto refused = pool.insert(std::move(txs[i]));
      if (!refused) {
        ++pooled;
      } else if (*refused == InsertError(AdmissionError::NullifierReserved)) {
        ++double_spends;
      } else {
        ++other;
      }
    }
  });
  EXPECT_EQ(pooled.load(), kNullifiers);
  EXPECT_EQ(double_spends.load(), kNullifiers * (kVariants - 1));
  EXPECT_EQ(other.load(), 0u);
  EXPECT_EQ(MempoolInspector::pooled(pool), kNullifiers);
  EXPECT_TRUE(MempoolInspector::consistent(pool));

  const std::vector<Transaction> drained = pool.drain(1000);
  std::set<Hash32> nullifiers;
  for (const Transaction& tx : drained) nullifiers.insert(tx.public_inputs.nullifier);
  EXPECT_EQ(nullifiers.size(), kNullifiers);
}

TEST(MempoolConcurrent, InsertsEvictionsAndDrainsKeepThePoolConsistent) {
  constexpr std::uint64_t kCapacity = 6;
  constexpr std::uint64_t kPerThread = 12;
  std::vector<std::vector<Transaction>> work(kThreads);
  for (unsigned t = 0; t < kThreads; ++t) {
    for (std::uint64_t i = 0; i < kPerThread; ++i) {
      const std::uint64_t seed = 100 + t * kPerThread + i;
      work[t].push_back(make_transaction({.seed = seed, .fee = 10 + (seed * 37) % 50}));
    }
  }
  Mempool pool(kCapacity);
  std::atomic<std::size_t> pooled{0}, full{0}, other{0};
  std::vector<std::vector<Transaction>> drained(kThreads);
  run_together([&](unsigned t) {
    for (Transaction& tx : work[t]) {
      const auto refused = pool.insert(std::move(tx));
      if (!refused) {
        ++pooled;
      } else if (*refused == InsertError(AdmissionError::PoolFull)) {
        ++full;
      } else {
        ++other;
      }
      if (t % 4 == 0) {  // some threads also assemble
        for (Transaction& d : pool.drain(2)) drained[t].push_back(std::move(d));
      }
    }
  });
  EXPECT_EQ(pooled + full, kThreads * kPerThread);
  EXPECT_EQ(other.load(), 0u);
  EXPECT_LE(MempoolInspector::pooled(pool), kCapacity);
  EXPECT_TRUE(MempoolInspector::consistent(pool));

  // Nothing is drained twice, and nothing left behind was also drained.
  std::vector<Transaction> rest = pool.drain(1000);
  std::set<Hash32> seen;
  std::size_t total = rest.size();
  for (const Transaction& tx : rest) seen.insert(tx.public_inputs.tx_hash());
  for (const auto& batch : drained) {
    total += batch.size();
    for (const Transaction& tx : batch) seen.insert(tx.public_inputs.tx_hash());
  }
  EXPECT_EQ(seen.size(), total);
  EXPECT_LE(total, pooled.load());  // the difference was evicted
}

TEST(MempoolConcurrent, PutBackRacingInsertsAndDrainsKeepsEveryTransactionOnce) {
  // Half the threads insert; the other half drain and put back what they drained, as failed
  // ticks do. Nothing is lost or duplicated: at the end the pool and the drains hold every
  // transaction exactly once (the pool is large enough that nothing is evicted).
  constexpr std::uint64_t kPerThread = 16;
  std::vector<std::vector<Transaction>> work(kThreads);
  for (unsigned t = 0; t < kThreads; t += 2) {
    for (std::uint64_t i = 0; i < kPerThread; ++i) {
      const std::uint64_t seed = 500 + t * kPerThread + i;
      work[t].push_back(make_transaction({.seed = seed, .fee = 10 + seed % 7, .sign = false}));
    }
  }
  Mempool pool(1000);
  std::atomic<std::size_t> refused{0};
  run_together([&](unsigned t) {
    if (t % 2 == 0) {
      for (Transaction& tx : work[t]) {
        if (MempoolInspector::pool_verified(pool, std::move(tx))) ++refused;
      }
    } else {
      for (int round = 0; round < 20; ++round) {
        if (pool.put_back(pool.drain(3)) > 3) ++refused;  // never more than it took
      }
    }
  });
  EXPECT_EQ(refused.load(), 0u);
  EXPECT_TRUE(MempoolInspector::consistent(pool));
  std::set<Hash32> left;
  for (const Transaction& tx : pool.drain(1000)) left.insert(tx.public_inputs.tx_hash());
  EXPECT_EQ(left.size(), kThreads / 2 * kPerThread);
}

}  // namespace
}  // namespace vantorel
