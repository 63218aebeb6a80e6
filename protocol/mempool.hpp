#pragma once
// The fee-ordered pool of verified transactions waiting for a block. It admits a transaction only
// at or above MIN_TX_FEE, only if no pooled transaction holds its nullifier and, when full, only
// if its fee beats the lowest pooled fee (one lowest-fee transaction then leaves). Safe to share
// among threads: three parts (reserved nullifiers, transactions, fee index), each behind its own
// reader-writer lock, always taken in that order. Signature checks run with no lock held.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "protocol/brief_shared_mutex.hpp"
#include "protocol/bytes.hpp"
#include "protocol/record_slab.hpp"
#include "protocol/transaction.hpp"

namespace vantorel {

inline constexpr std::uint64_t MIN_TX_FEE = 10;
inline constexpr std::uint64_t MEMPOOL_CAPACITY = 10000;

enum class AdmissionError {
  FeeBelowMinimum,    // "Transaction fee below minimum network threshold"
  NullifierReserved,  // "Double spend rejected: Nullifier already reserved in mempool"
  PoolFull,           // "Mempool full: Fee too low for priority admission"
};
std::string_view to_text(AdmissionError error) noexcept;

// Why Mempool::insert refused: the admission rules, or the transaction's own verification.
using InsertError = std::variant<AdmissionError, TxVerifyError>;
std::string_view to_text(const InsertError& error) noexcept;

// Hashes 32-byte keys with SipHash-2-4 under a secret key, so clients who choose transaction
// hashes and nullifiers cannot aim them at one bucket.
class KeyedHash32 {
 public:
  static constexpr std::size_t kKeyBytes = 16;
  static KeyedHash32 with_random_key();
  std::size_t operator()(const Hash32& value) const noexcept;

 private:
  std::array<unsigned char, kKeyBytes> key_{};
};

class Mempool {
 public:
  // A pool of capacity 0 refuses every transaction as full.
  explicit Mempool(std::uint64_t capacity);
  Mempool(const Mempool&) = delete;
  Mempool& operator=(const Mempool&) = delete;
  // Destroys every pooled transaction (with its wipes), then the nullifier set, then the fee index.
  ~Mempool();

  // Whether a transaction with these nullifiers and this fee would be admitted now; changes
  // nothing. Rules in order: fee minimum, reserved nullifiers, fill level.
  std::optional<AdmissionError> check_admission(std::span<const Hash32> nullifiers, std::uint64_t fee) const;

  // Takes `tx` over: admission check, Transaction::verify (no lock held), then, under all three
  // write locks, the admission rules again, eviction of the most recently pooled lowest-fee
  // transaction if full, and pooling. On refusal the transaction is destroyed (with its wipes)
  // before the error is returned. Either way the caller's object is left with its secrets zeroed.
  std::optional<InsertError> insert(Transaction&& tx);

  // Removes and returns at most `max` transactions: highest fee first and, within one fee, the
  // most recently pooled first. Their nullifiers are released.
  std::vector<Transaction> drain(std::size_t max);

  // Takes back transactions that drain() handed out and that made no block (the block could not
  // be made or committed), so that an accepted transaction is not lost with a failed block. Each
  // is pooled again under the admission rules as they stand now (fee minimum, reserved
  // nullifiers, fill level, with the eviction of insert), highest fee first and, within one fee,
  // in the order they were first pooled; they are not verified again (the pool verified them
  // when it took them in), so pass only transactions that came out of drain(). The refused are
  // destroyed with their wipes. Returns how many were pooled again.
  std::size_t put_back(std::vector<Transaction> drained);

 private:
  friend struct MempoolInspector;  // test and benchmark access to the internal state

  // insert() after its lock-free part: everything from taking the write locks on.
  std::optional<AdmissionError> pool_verified(Transaction&& tx);

  // A pooled transaction's record: in a slot of the pool's slab while one is free, else on the
  // heap. Destroying it wipes the transaction's secrets, then frees its place.
  struct RecordDeleter {
    RecordSlab* slab;  // set for every record make_record() made (an empty Record has none)
    void operator()(Transaction* tx) const noexcept;
  };
  using Record = std::unique_ptr<Transaction, RecordDeleter>;
  Record make_record(Transaction&& tx);

  // A verified transaction, ready to be linked into the pool: its record and its keys.
  struct Pending {
    Hash32 hash;
    Hash32 nullifier;
    std::uint64_t fee;
    Record record;
  };
  Pending prepare(Transaction&& tx);
  // The admission rules against the pool as it is, then at most one eviction (handed to
  // `evicted`) and the linking; the caller holds all three write locks.
  std::optional<AdmissionError> link_locked(Pending& pending, Record& evicted);
  // The fill-level rule, with the transactions and fee_index parts readable by the caller.
  bool full_refuses(std::size_t pooled, std::uint64_t fee) const;

  const std::uint64_t capacity_;
  const KeyedHash32 hasher_;  // one secret key, drawn at construction, for both hash tables
  // Room for a full pool's records, reserved at construction: filling the pool takes no memory
  // from the allocator (which grows its heaps a record at a time, each step a change of the
  // address space that every thread's page faults wait for). Declared before the tables, so it
  // outlives every record in them.
  RecordSlab slab_;

  mutable BriefSharedMutex reserved_mutex_;
  std::unordered_set<Hash32, KeyedHash32> reserved_nullifiers_;

  mutable BriefSharedMutex transactions_mutex_;
  // Each record has its own place, taken (and, on eviction, freed) outside the write locks: the
  // locked section only links and unlinks pointers.
  std::unordered_map<Hash32, Record, KeyedHash32> transactions_;

  mutable BriefSharedMutex fee_mutex_;
  std::map<std::uint64_t, std::vector<Hash32>> fee_index_;  // fee -> hashes in pooling order
};

}  // namespace vantorel
