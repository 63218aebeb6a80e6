#pragma once
// Test and benchmark access to a Mempool's internals (a friend of Mempool): its counts, its
// invariants, and the write-locked pooling step without the signature check in front of it.
// Every reader takes the shared locks in the pool's one order.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "protocol/mempool.hpp"

namespace vantorel {

struct MempoolInspector {
  static std::size_t pooled(const Mempool& m) {
    std::shared_lock lock(m.transactions_mutex_);
    return m.transactions_.size();
  }

  // The fees present in the fee index, lowest first.
  static std::vector<std::uint64_t> fees(const Mempool& m) {
    std::shared_lock lock(m.fee_mutex_);
    std::vector<std::uint64_t> out;
    for (const auto& [fee, hashes] : m.fee_index_) out.push_back(fee);
    return out;
  }

  // Checks every invariant of a pool at rest: the three parts describe the same transactions,
  // each exactly once, no fee has an empty list, no nullifier is shared, size <= capacity.
  static bool consistent(const Mempool& m) {
    std::shared_lock r(m.reserved_mutex_);
    std::shared_lock t(m.transactions_mutex_);
    std::shared_lock f(m.fee_mutex_);
    if (m.transactions_.size() > m.capacity_) return false;
    if (m.reserved_nullifiers_.size() != m.transactions_.size()) return false;
    std::size_t indexed = 0;
    for (const auto& [fee, hashes] : m.fee_index_) {
      if (hashes.empty()) return false;
      for (const Hash32& h : hashes) {
        const auto it = m.transactions_.find(h);
        if (it == m.transactions_.end() || it->second->public_inputs.fee != fee) return false;
      }
      indexed += hashes.size();
    }
    if (indexed != m.transactions_.size()) return false;
    for (const auto& [hash, tx] : m.transactions_) {
      if (tx->public_inputs.tx_hash() != hash) return false;
      if (!m.reserved_nullifiers_.contains(tx->public_inputs.nullifier)) return false;
    }
    return true;  // equal sizes + every pooled nullifier reserved => no nullifier shared
  }

  // The write-locked part of Mempool::insert, for a transaction the caller has already verified
  // (or deliberately not: it lets tests and benchmarks pool unsigned transactions cheaply).
  static std::optional<AdmissionError> pool_verified(Mempool& m, Transaction&& tx) {
    return m.pool_verified(std::move(tx));
  }
};

}  // namespace vantorel
