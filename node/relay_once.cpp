#include "node/relay_once.hpp"

#include <cstring>

#include "protocol/tagged_hash.hpp"

namespace vantorel {

std::size_t RelayOnceSet::HashOfHash::operator()(const Hash32& h) const noexcept {
  // The key is already a uniform hash: its first bytes serve as the bucket hash.
  std::size_t v = 0;
  std::memcpy(&v, h.data(), sizeof v);
  return v;
}

RelayOnceSet::RelayOnceSet(std::size_t capacity) : capacity_(capacity) {}

bool RelayOnceSet::first_time(ByteView tx_bytes) {
  if (capacity_ == 0) return true;
  const Hash32 key = blake3_plain(tx_bytes);  // hashed before the lock is taken
  std::lock_guard lock(mutex_);
  if (!seen_.insert(key).second) return false;
  order_.push_back(key);
  if (order_.size() > capacity_) {
    seen_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

std::size_t RelayOnceSet::size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace vantorel
