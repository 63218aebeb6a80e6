#include "protocol/mempool.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <new>
#include <utility>

namespace vantorel {

namespace {

// Bucket arrays are sized for the whole capacity up front, so the write-locked section of an
// insert never rehashes; an absurd capacity is not allowed to pre-allocate absurd memory.
constexpr std::uint64_t kMaxPresizedEntries = 1u << 20;

std::size_t presize(std::uint64_t capacity) {
  return static_cast<std::size_t>(std::min(capacity, kMaxPresizedEntries));
}

// Slab slots: a full pool's records plus a few prepared or evicted ones on their way in or out
// (beyond that, records go to the heap). Address space only, for at most this many records.
constexpr std::uint64_t kMaxSlabRecords = 1u << 16;
constexpr std::uint64_t kSpareSlabRecords = 64;

std::size_t slab_slots(std::uint64_t capacity) {
  return capacity == 0 ? 0 : static_cast<std::size_t>(std::min(capacity, kMaxSlabRecords) + kSpareSlabRecords);
}

}  // namespace

std::string_view to_text(AdmissionError error) noexcept {
  switch (error) {
    case AdmissionError::FeeBelowMinimum:
      return "Transaction fee below minimum network threshold";
    case AdmissionError::NullifierReserved:
      return "Double spend rejected: Nullifier already reserved in mempool";
    case AdmissionError::PoolFull:
      return "Mempool full: Fee too low for priority admission";
  }
  return "Unknown mempool admission error";
}

std::string_view to_text(const InsertError& error) noexcept {
  return std::visit([](auto e) { return to_text(e); }, error);
}

static_assert(KeyedHash32::kKeyBytes == crypto_shorthash_KEYBYTES);
static_assert(crypto_shorthash_BYTES == sizeof(std::uint64_t));

KeyedHash32 KeyedHash32::with_random_key() {
  if (sodium_init() < 0) std::abort();  // no system random source: nothing can run safely
  KeyedHash32 h;
  crypto_shorthash_keygen(h.key_.data());
  return h;
}

std::size_t KeyedHash32::operator()(const Hash32& value) const noexcept {
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, value.data(), value.size(), key_.data());
  return static_cast<std::size_t>(get_u64_le(out));
}

Mempool::Mempool(std::uint64_t capacity)
    : capacity_(capacity),
      hasher_(KeyedHash32::with_random_key()),
      slab_(sizeof(Transaction), slab_slots(capacity)),
      reserved_nullifiers_(presize(capacity), hasher_),
      transactions_(presize(capacity), hasher_) {}

Mempool::~Mempool() {
  // No other reference can exist while the pool is destroyed, so no lock is needed.
  transactions_.clear();
  reserved_nullifiers_.clear();
  fee_index_.clear();
}

bool Mempool::full_refuses(std::size_t pooled, std::uint64_t fee) const {
  if (pooled < capacity_) return false;
  // A full pool admits only a fee strictly above its lowest. A pool of capacity 0 has nothing to
  // evict and refuses everything.
  return fee_index_.empty() || fee_index_.begin()->first >= fee;
}

std::optional<AdmissionError> Mempool::check_admission(std::span<const Hash32> nullifiers, std::uint64_t fee) const {
  if (fee < MIN_TX_FEE) return AdmissionError::FeeBelowMinimum;

  std::shared_lock reserved_lock(reserved_mutex_);
  for (const Hash32& n : nullifiers) {
    if (reserved_nullifiers_.contains(n)) return AdmissionError::NullifierReserved;
  }
  std::size_t pooled = 0;
  {
    std::shared_lock transactions_lock(transactions_mutex_);
    pooled = transactions_.size();
  }
  if (pooled >= capacity_) {
    std::shared_lock fee_lock(fee_mutex_);
    if (full_refuses(pooled, fee)) return AdmissionError::PoolFull;
  }
  return std::nullopt;
}

std::optional<InsertError> Mempool::insert(Transaction&& tx) {
  // Owned here from now on: whatever the outcome, the caller keeps only a wiped shell, and a
  // refused transaction is destroyed (with its wipes) when this function returns.
  Transaction owned(std::move(tx));

  const Hash32 nullifier = owned.public_inputs.nullifier;
  if (auto refused = check_admission(std::span<const Hash32>(&nullifier, 1), owned.public_inputs.fee)) {
    return InsertError(*refused);
  }
  if (auto failed = owned.verify()) return InsertError(*failed);
  if (auto refused = pool_verified(std::move(owned))) return InsertError(*refused);
  return std::nullopt;
}

void Mempool::RecordDeleter::operator()(Transaction* tx) const noexcept {
  tx->~Transaction();  // wipes the secrets
  if (slab->owns(tx)) {
    slab->give_back(tx);
  } else {
    ::operator delete(tx);
  }
}

Mempool::Record Mempool::make_record(Transaction&& tx) {
  void* place = slab_.take();
  if (place == nullptr) place = ::operator new(sizeof(Transaction));
  return Record(new (place) Transaction(std::move(tx)), RecordDeleter{&slab_});
}

Mempool::Pending Mempool::prepare(Transaction&& tx) {
  // Pure computation and the record's place: done before the locks to keep the locked section
  // short.
  Pending p{tx.public_inputs.tx_hash(), tx.public_inputs.nullifier, tx.public_inputs.fee, nullptr};
  p.record = make_record(std::move(tx));
  return p;
}

std::optional<AdmissionError> Mempool::link_locked(Pending& pending, Record& evicted) {
  // The pool may have changed since any admission check made under read locks.
  if (reserved_nullifiers_.contains(pending.nullifier)) return AdmissionError::NullifierReserved;
  if (full_refuses(transactions_.size(), pending.fee)) return AdmissionError::PoolFull;

  if (transactions_.size() >= capacity_) {
    // Evict the most recently pooled transaction of the lowest fee.
    const auto lowest = fee_index_.begin();
    const Hash32 victim = lowest->second.back();
    lowest->second.pop_back();
    if (lowest->second.empty()) fee_index_.erase(lowest);
    if (auto node = transactions_.extract(victim); !node.empty()) {
      reserved_nullifiers_.erase(node.mapped()->public_inputs.nullifier);
      evicted = std::move(node.mapped());
    }
  }

  reserved_nullifiers_.insert(pending.nullifier);
  // No entry with this hash can exist: equal hashes mean equal public inputs, hence an equal
  // nullifier, which was refused above.
  transactions_.try_emplace(pending.hash, std::move(pending.record));
  fee_index_[pending.fee].push_back(pending.hash);
  return std::nullopt;
}

std::optional<AdmissionError> Mempool::pool_verified(Transaction&& tx) {
  // A refused record, or the evicted one, is destroyed after the locks are released.
  Pending pending = prepare(std::move(tx));
  Record evicted;

  // Taken in the one order, released in reverse by the destructors.
  std::unique_lock reserved_lock(reserved_mutex_);
  std::unique_lock transactions_lock(transactions_mutex_);
  std::unique_lock fee_lock(fee_mutex_);
  return link_locked(pending, evicted);
}

std::vector<Transaction> Mempool::drain(std::size_t max) {
  std::unique_lock reserved_lock(reserved_mutex_);
  std::unique_lock transactions_lock(transactions_mutex_);
  std::unique_lock fee_lock(fee_mutex_);

  std::vector<Transaction> out;
  out.reserve(std::min(max, transactions_.size()));
  while (out.size() < max && !fee_index_.empty()) {
    const auto highest = std::prev(fee_index_.end());
    std::vector<Hash32>& hashes = highest->second;
    while (out.size() < max && !hashes.empty()) {
      const Hash32 hash = hashes.back();
      hashes.pop_back();
      if (auto node = transactions_.extract(hash); !node.empty()) {
        reserved_nullifiers_.erase(node.mapped()->public_inputs.nullifier);
        out.push_back(std::move(*node.mapped()));
      }
    }
    if (!hashes.empty()) break;  // the result is full; the rest stays pooled
    fee_index_.erase(highest);
  }
  return out;
}

std::size_t Mempool::put_back(std::vector<Transaction> drained) {
  std::vector<Pending> pending;
  pending.reserve(drained.size());
  for (Transaction& tx : drained) {
    if (tx.public_inputs.fee >= MIN_TX_FEE) pending.push_back(prepare(std::move(tx)));
  }
  drained.clear();  // the fee-refused, and the moved-from shells
  // Highest fee first, so that in a pool that filled up meanwhile the best fees take the room;
  // within one fee the reverse of the drain order, which is the order they were pooled in.
  std::reverse(pending.begin(), pending.end());
  std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) { return a.fee > b.fee; });

  // Refused and evicted records are destroyed after the locks are released.
  std::vector<Record> dropped;
  dropped.reserve(pending.size());
  std::size_t pooled = 0;
  {
    std::unique_lock reserved_lock(reserved_mutex_);
    std::unique_lock transactions_lock(transactions_mutex_);
    std::unique_lock fee_lock(fee_mutex_);
    for (Pending& p : pending) {
      Record evicted;
      if (link_locked(p, evicted)) {
        dropped.push_back(std::move(p.record));
      } else {
        ++pooled;
      }
      if (evicted) dropped.push_back(std::move(evicted));
    }
  }
  return pooled;
}

}  // namespace vantorel
