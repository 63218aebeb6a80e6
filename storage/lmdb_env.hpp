#pragma once
// The store's thin layer over LMDB (internal to the storage library): one environment per
// database file and process, RAII transactions, and the gate that lets the map grow.
//
// Environment: MDB_NOSUBDIR (one data file, "<file>-lock" beside it) and MDB_NOTLS (a read
// transaction is not tied to its thread; the daemon's pool threads run many at once). No
// MDB_NOSYNC or similar: every commit is synced. Pages are the OS page size, 4,096 bytes on
// x86-64. u64-keyed tables use MDB_INTEGERKEY: LMDB compares such keys as native size_t, which on
// a 64-bit little-endian machine is exactly numeric order of the 8-byte little-endian keys.
//
// Map size: LMDB's map caps the file. The map starts large (address space only; the file grows
// as pages are written) and a write that still meets MDB_MAP_FULL grows it. LMDB allows
// mdb_env_set_mapsize only while the process has no active transaction, so every transaction
// holds a ticket of the environment's TxnGate and a resize waits for all tickets to return.
#include <lmdb.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "protocol/bytes.hpp"
#include "storage/tables.hpp"

namespace vantorel::detail {

static_assert(std::endian::native == std::endian::little && sizeof(std::size_t) == 8,
              "MDB_INTEGERKEY orders 8-byte little-endian keys numerically only on 64-bit little-endian machines");

// Any number of transactions at once, or one exclusive section (a map resize) with none.
//
// A thread that already holds a ticket of this gate is never made to wait for a pending resize
// (the resize waits for that ticket instead), so nested transactions on one thread cannot
// deadlock; and such a thread cannot start a resize of this gate itself (it would wait for its
// own ticket): exclusive() then fails with EDEADLK. Tickets of other gates (other stores) count
// for nothing here. A resize that cannot drain the tickets within a bound (a ticket held across
// threads in a cycle) gives up with ETIMEDOUT instead of hanging.
class TxnGate {
 public:
  // The entering thread's count of tickets out; a ticket remembers it, so that it can be
  // returned from any thread.
  using Ticket = std::shared_ptr<std::atomic<std::uint32_t>>;

  Ticket enter();
  void leave(Ticket& ticket) noexcept;

  // Runs f() once no ticket is out (new tickets wait meanwhile); returns f's result, or EDEADLK /
  // ETIMEDOUT without running f.
  template <class F>
  int exclusive(F&& f) {
    std::lock_guard<std::mutex> one_resizer(resizers_);
    if (const int rc = begin_exclusive(); rc != 0) return rc;
    const int rc = f();
    end_exclusive();
    return rc;
  }

 private:
  int begin_exclusive();
  void end_exclusive();

  static constexpr std::uint32_t kResizing = std::uint32_t{1} << 31;
  std::atomic<std::uint32_t> state_{0};  // kResizing bit | number of tickets out
  std::mutex mutex_;                     // with cv_: the slow paths (a resize pending or draining)
  std::condition_variable cv_;
  std::mutex resizers_;
};

class Env {
 public:
  ~Env();
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  // Opens (creating when missing, never truncating) the environment of the file at path.
  // Returns 0 or the LMDB/errno code. Tables are not opened here (see set_dbis).
  static int open(const std::filesystem::path& path, std::uint64_t map_bytes, std::unique_ptr<Env>& out);

  MDB_env* handle() const { return env_; }
  MDB_dbi dbi(Table t) const { return dbis_[static_cast<std::size_t>(t)]; }
  void set_dbis(const std::array<MDB_dbi, kTableCount>& dbis) { dbis_ = dbis; }
  TxnGate& gate() { return gate_; }

  // Map size in bytes; stable while the caller holds a ticket.
  std::uint64_t map_size() const { return map_size_.load(std::memory_order_relaxed); }
  // Grows the map beyond `seen` (unless someone already did). 0 or an LMDB/errno code.
  int grow_map(std::uint64_t seen);
  // Adopts the size another process gave the map (after MDB_MAP_RESIZED).
  int adopt_map_size();

  // Why the file cannot hold its own last commit (it is shorter than the pages that commit
  // uses), or nothing when it can. Call before the first transaction: LMDB maps the file, and a
  // page past its end is a fatal signal when touched, not an error.
  std::optional<std::string> missing_pages() const;

 private:
  Env() = default;
  void refresh_map_size();

  MDB_env* env_ = nullptr;
  std::array<MDB_dbi, kTableCount> dbis_{};
  TxnGate gate_;
  std::atomic<std::uint64_t> map_size_{0};
};

// A transaction with its gate ticket; aborted on destruction unless committed.
class Txn {
 public:
  Txn() = default;
  Txn(Txn&& other) noexcept;
  Txn& operator=(Txn&& other) noexcept;
  ~Txn() { abort(); }

  // 0, or an LMDB code (MDB_MAP_RESIZED is handled here).
  static int begin(Env& env, bool write, Txn& out);
  int commit();
  void abort() noexcept;

  MDB_txn* handle() const { return txn_; }
  Env& env() const { return *env_; }
  // Hands the transaction and its gate ticket to the caller, who must end both.
  MDB_txn* release(TxnGate::Ticket& ticket) noexcept {
    env_ = nullptr;
    ticket = std::move(ticket_);
    return std::exchange(txn_, nullptr);
  }

  // 0 (found, `out` views the stored bytes until the transaction ends), MDB_NOTFOUND, or an error.
  int get(Table t, ByteView key, ByteView& out) const;
  int get(Table t, std::uint64_t key, ByteView& out) const;
  int put(Table t, ByteView key, ByteView value, unsigned flags = 0);
  int put(Table t, std::uint64_t key, ByteView value, unsigned flags = 0);

 private:
  Env* env_ = nullptr;
  MDB_txn* txn_ = nullptr;
  TxnGate::Ticket ticket_;
};

inline MDB_val to_val(ByteView v) {
  return MDB_val{v.size(), const_cast<std::uint8_t*>(v.data())};  // LMDB never writes through it
}
inline ByteView from_val(const MDB_val& v) { return ByteView(static_cast<const std::uint8_t*>(v.mv_data), v.mv_size); }

}  // namespace vantorel::detail
