#pragma once
// Remembers which announced transactions this node has already passed on, so that each one is
// relayed at most once: without it a BroadcastTx would travel between nodes for ever, since
// every node accepts every announced transaction and a broadcast reaches its sender too.
//
// Transactions are known by the plain BLAKE3 hash of their bytes. The set holds at most
// `capacity` hashes; when full, the oldest remembered one is forgotten first (first in, first
// out), so a transaction can be relayed again only after `capacity` newer distinct ones.
// Safe to use from any thread.
#include <cstddef>
#include <deque>
#include <mutex>
#include <unordered_set>

#include "protocol/bytes.hpp"

namespace vantorel {

// As many announcements as the mempool holds transactions: about 1 MiB of hashes and index.
inline constexpr std::size_t TX_RELAY_MEMORY = 10'000;

class RelayOnceSet {
 public:
  explicit RelayOnceSet(std::size_t capacity = TX_RELAY_MEMORY);

  // True the first time these bytes are offered (they are then remembered), false while they
  // are remembered. A capacity of 0 remembers nothing and always answers true.
  bool first_time(ByteView tx_bytes);

  std::size_t size() const;

 private:
  struct HashOfHash {
    std::size_t operator()(const Hash32& h) const noexcept;
  };
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_set<Hash32, HashOfHash> seen_;
  std::deque<Hash32> order_;  // oldest first
};

}  // namespace vantorel
