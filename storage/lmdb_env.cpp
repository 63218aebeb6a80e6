#include "storage/lmdb_env.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace vantorel::detail {

namespace {
// Reader slots in the lock file (64 bytes each). With MDB_NOTLS a slot is held only while a read
// transaction runs, so the need is the number of threads reading at once in all processes that
// share the file: the daemon's pool (one thread per core) plus the wallet, with ample margin.
constexpr unsigned kMaxReaders = 1024;
}  // namespace

namespace {
// Tickets out that this thread took from `gate` (possibly handed to other threads since). Counted
// per gate: a ticket of one store's gate must neither let this thread past another store's
// resize nor stop this thread from resizing another store's map.
TxnGate::Ticket this_thread_tickets(const TxnGate* gate) {
  thread_local std::vector<std::pair<const TxnGate*, TxnGate::Ticket>> per_gate;
  for (const auto& [g, tickets] : per_gate) {
    if (g == gate) return tickets;
  }
  // A gate with no ticket out needs no entry (and may be gone, its address reused).
  std::erase_if(per_gate, [](const auto& entry) { return entry.second->load(std::memory_order_relaxed) == 0; });
  return per_gate.emplace_back(gate, std::make_shared<std::atomic<std::uint32_t>>(0)).second;
}
// How long a resize waits for the tickets out to come back before giving up.
constexpr auto kDrainBound = std::chrono::seconds(10);
}  // namespace

TxnGate::Ticket TxnGate::enter() {
  Ticket mine = this_thread_tickets(this);
  if (mine->load(std::memory_order_relaxed) > 0) {
    state_.fetch_add(1, std::memory_order_acq_rel);  // never wait while holding a ticket
  } else {
    std::uint32_t s = state_.load(std::memory_order_acquire);
    for (;;) {
      if (s & kResizing) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return (state_.load(std::memory_order_acquire) & kResizing) == 0; });
        s = state_.load(std::memory_order_acquire);
        continue;
      }
      if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel, std::memory_order_acquire)) break;
    }
  }
  mine->fetch_add(1, std::memory_order_relaxed);
  return mine;
}

void TxnGate::leave(Ticket& ticket) noexcept {
  ticket->fetch_sub(1, std::memory_order_relaxed);
  ticket.reset();
  if (state_.fetch_sub(1, std::memory_order_acq_rel) - 1 == kResizing) {
    { std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_all();
  }
}

int TxnGate::begin_exclusive() {
  if (this_thread_tickets(this)->load(std::memory_order_relaxed) > 0) return EDEADLK;
  state_.fetch_or(kResizing, std::memory_order_acq_rel);
  std::unique_lock<std::mutex> lock(mutex_);
  if (cv_.wait_for(lock, kDrainBound, [&] { return state_.load(std::memory_order_acquire) == kResizing; })) return 0;
  lock.unlock();
  end_exclusive();
  return ETIMEDOUT;
}

void TxnGate::end_exclusive() {
  state_.fetch_and(~kResizing, std::memory_order_acq_rel);
  { std::lock_guard<std::mutex> lock(mutex_); }
  cv_.notify_all();
}

Env::~Env() {
  if (env_) mdb_env_close(env_);
}

int Env::open(const std::filesystem::path& path, std::uint64_t map_bytes, std::unique_ptr<Env>& out) {
  std::unique_ptr<Env> env(new Env());
  int rc = mdb_env_create(&env->env_);
  if (rc != 0) {
    env->env_ = nullptr;
    return rc;
  }
  if ((rc = mdb_env_set_maxreaders(env->env_, kMaxReaders)) != 0) return rc;
  if ((rc = mdb_env_set_maxdbs(env->env_, kTableCount)) != 0) return rc;
  if ((rc = mdb_env_set_mapsize(env->env_, static_cast<std::size_t>(map_bytes))) != 0) return rc;
  // Not MDB_NOSYNC / MDB_NOMETASYNC / MDB_WRITEMAP: a committed block is on disk.
  rc = mdb_env_open(env->env_, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0644);
  if (rc != 0) return rc;
  int stale = 0;
  mdb_reader_check(env->env_, &stale);  // frees reader slots of processes that died
  env->refresh_map_size();
  out = std::move(env);
  return 0;
}

void Env::refresh_map_size() {
  MDB_envinfo info{};
  mdb_env_info(env_, &info);
  map_size_.store(info.me_mapsize, std::memory_order_relaxed);
}

int Env::grow_map(std::uint64_t seen) {
  return gate_.exclusive([&]() -> int {
    if (map_size() > seen) return 0;  // another writer already grew it
    if (seen > (std::uint64_t{1} << 46)) return ENOMEM;  // 64 TiB: beyond any address space we can map
    const std::uint64_t grown = seen < (std::uint64_t{1} << 20) ? (std::uint64_t{1} << 21) : seen * 2;
    const int rc = mdb_env_set_mapsize(env_, static_cast<std::size_t>(grown));
    refresh_map_size();
    return rc;
  });
}

int Env::adopt_map_size() {
  return gate_.exclusive([&]() -> int {
    const int rc = mdb_env_set_mapsize(env_, 0);
    refresh_map_size();
    return rc;
  });
}

std::optional<std::string> Env::missing_pages() const {
  // LMDB keeps two meta pages and uses the one with the higher transaction id; its last used
  // page number says how far the pages of that commit reach. Every commit writes its pages
  // before its meta page, and the store never deletes (the only way LMDB leaves a page it
  // allocated unwritten), so a sound file always reaches that far; a shorter one lost its tail.
  // The size is read after the meta: a commit of another process can only make it larger.
  MDB_envinfo info{};
  MDB_stat stat_main{};
  int fd = -1;
  struct stat st {};
  if (mdb_env_info(env_, &info) != 0 || mdb_env_stat(env_, &stat_main) != 0 || mdb_env_get_fd(env_, &fd) != 0 ||
      ::fstat(fd, &st) != 0) {
    return "cannot read the database file's size and last page";
  }
  const std::uint64_t page = stat_main.ms_psize;
  const std::uint64_t pages = std::uint64_t{info.me_last_pgno} + 1;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (page != 0 && pages <= size / page) return std::nullopt;
  return "database file is truncated: it holds " + std::to_string(size) + " bytes, but its last commit (transaction " +
         std::to_string(info.me_last_txnid) + ") uses " + std::to_string(pages) + " pages of " + std::to_string(page) +
         " bytes";
}

Txn::Txn(Txn&& other) noexcept
    : env_(std::exchange(other.env_, nullptr)),
      txn_(std::exchange(other.txn_, nullptr)),
      ticket_(std::move(other.ticket_)) {}

Txn& Txn::operator=(Txn&& other) noexcept {
  if (this != &other) {
    abort();
    env_ = std::exchange(other.env_, nullptr);
    txn_ = std::exchange(other.txn_, nullptr);
    ticket_ = std::move(other.ticket_);
  }
  return *this;
}

namespace {
// A read transaction that begins while a commit is writing its meta page can copy that page (new,
// or half written) instead of the published one: LMDB 0.9 reads the meta page after choosing the
// snapshot id, without checking that the page still belongs to it. Such a transaction may see a
// block that a transaction begun after it does not see yet. It is recognised by a meta page newer
// than its own snapshot id, and begun again.
bool snapshot_is_settled(MDB_env* env, MDB_txn* txn) {
  MDB_envinfo info{};
  if (mdb_env_info(env, &info) != 0) return true;
  return info.me_last_txnid == mdb_txn_id(txn);
}
// The writer publishes its snapshot once the meta page is on disk; retries are spaced out and
// bounded, after which the transaction is used as it is.
constexpr int kSettleAttempts = 20'000;
constexpr auto kSettlePause = std::chrono::microseconds(50);
}  // namespace

int Txn::begin(Env& env, bool write, Txn& out) {
  out.abort();
  for (int attempt = 0, unsettled = 0;; ++attempt) {
    TxnGate::Ticket ticket = env.gate().enter();
    MDB_txn* txn = nullptr;
    int rc = mdb_txn_begin(env.handle(), nullptr, write ? 0u : MDB_RDONLY, &txn);
    if (rc == 0 && !write && !snapshot_is_settled(env.handle(), txn) && ++unsettled < kSettleAttempts) {
      mdb_txn_abort(txn);
      env.gate().leave(ticket);
      --attempt;
      std::this_thread::sleep_for(kSettlePause);
      continue;
    }
    if (rc == 0) {
      out.env_ = &env;
      out.txn_ = txn;
      out.ticket_ = std::move(ticket);
      return 0;
    }
    env.gate().leave(ticket);
    if (rc != MDB_MAP_RESIZED || attempt == 3) return rc;
    // Another process grew the file beyond our map: adopt its size, then try again.
    if ((rc = env.adopt_map_size()) != 0) return rc;
  }
}

int Txn::commit() {
  const int rc = mdb_txn_commit(txn_);  // frees the transaction whatever the result
  txn_ = nullptr;
  env_->gate().leave(ticket_);
  env_ = nullptr;
  return rc;
}

void Txn::abort() noexcept {
  if (txn_ == nullptr) return;
  mdb_txn_abort(txn_);
  txn_ = nullptr;
  env_->gate().leave(ticket_);
  env_ = nullptr;
}

int Txn::get(Table t, ByteView key, ByteView& out) const {
  MDB_val k = to_val(key);
  MDB_val v{};
  const int rc = mdb_get(txn_, env_->dbi(t), &k, &v);
  if (rc == 0) out = from_val(v);
  return rc;
}

// u64 keys go in as the integer's own 8 bytes: little-endian on every machine this builds for.
int Txn::get(Table t, std::uint64_t key, ByteView& out) const {
  MDB_val k{sizeof key, &key};
  MDB_val v{};
  const int rc = mdb_get(txn_, env_->dbi(t), &k, &v);
  if (rc == 0) out = from_val(v);
  return rc;
}

int Txn::put(Table t, ByteView key, ByteView value, unsigned flags) {
  MDB_val k = to_val(key);
  MDB_val v = to_val(value);
  return mdb_put(txn_, env_->dbi(t), &k, &v, flags);
}

int Txn::put(Table t, std::uint64_t key, ByteView value, unsigned flags) {
  MDB_val k{sizeof key, &key};
  MDB_val v = to_val(value);
  return mdb_put(txn_, env_->dbi(t), &k, &v, flags);
}

}  // namespace vantorel::detail
