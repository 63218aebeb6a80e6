#include "storage/chain_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "storage/file_check.hpp"
#include "storage/lmdb_env.hpp"
#include "storage/merkle_tree.hpp"
#include "storage/undo_record.hpp"

namespace vantorel {

namespace {

using Kind = StoreError::Kind;

StoreError lmdb_error(Kind kind, int rc) { return StoreError::lmdb(kind, rc); }

ByteView key_bytes(std::string_view key) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
}

// ---- Process-wide registry: one LMDB environment per database file -------------------------

struct FileId {
  dev_t dev;
  ino_t ino;
  friend bool operator<(const FileId& a, const FileId& b) { return std::tie(a.dev, a.ino) < std::tie(b.dev, b.ino); }
};

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

std::map<FileId, std::weak_ptr<detail::Env>>& registry() {
  static std::map<FileId, std::weak_ptr<detail::Env>> r;
  return r;
}

// ---- Lookups and fixed-width values ---------------------------------------------------------

StoreResult<std::optional<ByteView>> lookup_in(MDB_txn* txn, MDB_dbi dbi, MDB_val key) {
  MDB_val value{};
  const int rc = mdb_get(txn, dbi, &key, &value);
  if (rc == MDB_NOTFOUND) return std::optional<ByteView>();
  if (rc != 0) return lmdb_error(Kind::Storage, rc);
  return std::optional<ByteView>(detail::from_val(value));
}

StoreError wrong_width(std::string_view what, std::size_t got, std::size_t want) {
  return StoreError::codec(std::string(what) + " is " + std::to_string(got) + " bytes, expected " +
                           std::to_string(want));
}

StoreResult<std::uint64_t> decode_u64(std::string_view what, ByteView bytes) {
  if (bytes.size() != 8) return wrong_width(what, bytes.size(), 8);
  return get_u64_le(bytes.data());
}

StoreResult<Hash32> decode_hash(std::string_view what, ByteView bytes) {
  if (bytes.size() != 32) return wrong_width(what, bytes.size(), 32);
  Hash32 h{};
  std::copy(bytes.begin(), bytes.end(), h.begin());
  return h;
}

std::string meta_what(std::string_view key) { return "chain_metadata value \"" + std::string(key) + "\""; }

// The four metadata values as stored (nullopt = absent), decoded to their widths.
struct Metadata {
  std::optional<std::uint64_t> tip_height;
  std::optional<Hash32> tip_hash;
  std::optional<Hash32> state_root;
  std::optional<std::uint64_t> note_count;
};

StoreResult<std::optional<std::uint64_t>> read_meta_u64(MDB_txn* txn, MDB_dbi dbi, std::string_view key) {
  auto raw = lookup_in(txn, dbi, detail::to_val(key_bytes(key)));
  if (!raw.ok()) return raw.error();
  if (!raw.value()) return std::optional<std::uint64_t>();
  auto v = decode_u64(meta_what(key), *raw.value());
  if (!v.ok()) return v.error();
  return std::optional<std::uint64_t>(v.value());
}

StoreResult<std::optional<Hash32>> read_meta_hash(MDB_txn* txn, MDB_dbi dbi, std::string_view key) {
  auto raw = lookup_in(txn, dbi, detail::to_val(key_bytes(key)));
  if (!raw.ok()) return raw.error();
  if (!raw.value()) return std::optional<Hash32>();
  auto v = decode_hash(meta_what(key), *raw.value());
  if (!v.ok()) return v.error();
  return std::optional<Hash32>(v.value());
}

// In the order "tip_height", "tip_hash", "state_root", "note_count".
StoreResult<Metadata> read_all_metadata(MDB_txn* txn, MDB_dbi dbi) {
  auto tip_height = read_meta_u64(txn, dbi, meta::kTipHeight);
  if (!tip_height.ok()) return tip_height.error();
  auto tip_hash = read_meta_hash(txn, dbi, meta::kTipHash);
  if (!tip_hash.ok()) return tip_hash.error();
  auto state_root = read_meta_hash(txn, dbi, meta::kStateRoot);
  if (!state_root.ok()) return state_root.error();
  auto note_count = read_meta_u64(txn, dbi, meta::kNoteCount);
  if (!note_count.ok()) return note_count.error();
  return Metadata{tip_height.value(), tip_hash.value(), state_root.value(), note_count.value()};
}

// A tip exists when both keys are present and the pair is not (0, all zeros).
std::optional<ChainTip> tip_from(std::optional<std::uint64_t> height, std::optional<Hash32> hash) {
  if (!height || !hash) return std::nullopt;
  if (*height == 0 && *hash == Hash32{}) return std::nullopt;
  return ChainTip{*height, *hash};
}

// Runs one write attempt; when it fails with MDB_MAP_FULL, grows the map and runs it again whole.
// `attempt(map_seen)` records the map size it ran under.
template <class Attempt>
auto with_map_growth(detail::Env& env, Attempt&& attempt) -> decltype(attempt(std::declval<std::uint64_t&>())) {
  for (;;) {
    std::uint64_t map_seen = 0;
    auto result = attempt(map_seen);
    if (result.ok() || result.error().lmdb_code() != MDB_MAP_FULL) return result;
    if (env.grow_map(map_seen) != 0) return result;  // cannot map more: report the full map
  }
}

// ---- Opening --------------------------------------------------------------------------------

// LMDB creates "<file>-lock" beside the file before it looks at the file, and leaves it there
// when the file turns out not to be a database. A failed first open of a file removes the lock
// file when that open created it; one that was there before stays (another process may use it).
class LockFileCleanup {
 public:
  explicit LockFileCleanup(const std::filesystem::path& file) : lock_(file.string() + "-lock") {}
  ~LockFileCleanup() {
    if (armed_) ::unlink(lock_.c_str());
  }
  LockFileCleanup(const LockFileCleanup&) = delete;
  LockFileCleanup& operator=(const LockFileCleanup&) = delete;

  // Before the environment is opened: the lock file will be removed unless it exists now.
  void arm() {
    struct stat st {};
    armed_ = ::lstat(lock_.c_str(), &st) != 0 && errno == ENOENT;
  }
  // The open succeeded: the lock file is in use.
  void disarm() { armed_ = false; }

 private:
  std::string lock_;
  bool armed_ = false;
};

// Steps 2-6 of opening: tables, seeding, commit. `fresh`: the tables must be opened (created).
StoreResult<void> seed(detail::Env& env, bool fresh, const MerkleZeroHashes& empty, std::uint64_t& map_seen) {
  detail::Txn txn;
  int rc = detail::Txn::begin(env, true, txn);
  if (rc != 0) return lmdb_error(Kind::Tx, rc);
  map_seen = env.map_size();
  if (fresh) {
    std::array<MDB_dbi, kTableCount> dbis{};
    for (std::size_t i = 0; i < kTableCount; ++i) {
      const auto table = static_cast<Table>(i);
      const unsigned flags = MDB_CREATE | (table_has_u64_keys(table) ? MDB_INTEGERKEY : 0u);
      rc = mdb_dbi_open(txn.handle(), std::string(kTableNames[i]).c_str(), flags, &dbis[i]);
      if (rc != 0) return lmdb_error(Kind::Table, rc);
      // An existing table keeps the flags it was created with: a u64 table without integer keys
      // would order heights and node keys by bytes, not by value.
      unsigned stored_flags = 0;
      if ((rc = mdb_dbi_flags(txn.handle(), dbis[i], &stored_flags)) != 0) return lmdb_error(Kind::Table, rc);
      if ((stored_flags & MDB_INTEGERKEY) != (flags & MDB_INTEGERKEY)) return lmdb_error(Kind::Table, MDB_INCOMPATIBLE);
    }
    env.set_dbis(dbis);  // valid once committed; the environment is dropped if this attempt fails
  }
  ByteView stored;
  rc = txn.get(Table::ChainMetadata, key_bytes(meta::kStateRoot), stored);
  if (rc != 0 && rc != MDB_NOTFOUND) return lmdb_error(Kind::Storage, rc);
  if (rc == MDB_NOTFOUND) {
    const std::array<std::uint8_t, 8> zero_count{};
    if ((rc = txn.put(Table::ChainMetadata, key_bytes(meta::kStateRoot), empty[MERKLE_DEPTH])) != 0 ||
        (rc = txn.put(Table::ChainMetadata, key_bytes(meta::kNoteCount), zero_count)) != 0) {
      return lmdb_error(Kind::Storage, rc);
    }
  }
  if ((rc = txn.commit()) != 0) return lmdb_error(Kind::Commit, rc);
  return {};
}

// ---- Applying a block -----------------------------------------------------------------------

// Everything of one block that does not depend on the store, computed once outside the write.
struct PreparedBlock {
  const Block& block;
  Hash32 hash;
  Bytes wire;
  std::vector<Hash32> nullifiers;  // record order
  bool repeats_nullifier = false;
};

StoreResult<ApplyOutcome> apply_attempt(detail::Env& env, const MerkleZeroHashes& empty, const PreparedBlock& prep,
                                        const ChainStore::TipTest* tip_ok, std::uint64_t& map_seen) {
  const Block& block = prep.block;
  const std::uint64_t h = block.header.height;

  // 1-2. One write transaction; the tables were opened by ChainStore::open.
  detail::Txn txn;
  int rc = detail::Txn::begin(env, true, txn);
  if (rc != 0) return lmdb_error(Kind::Tx, rc);
  map_seen = env.map_size();

  // 3. The state before the block.
  auto meta = read_all_metadata(txn.handle(), env.dbi(Table::ChainMetadata));
  if (!meta.ok()) return meta.error();
  const Metadata& m = meta.value();
  if (tip_ok != nullptr && !(*tip_ok)(tip_from(m.tip_height, m.tip_hash))) return ApplyOutcome::TipMoved;

  UndoRecord undo;
  undo.height = h;
  undo.block_hash = prep.hash;
  undo.prev_tip_height = m.tip_height.value_or(0);
  undo.prev_tip_hash = m.tip_hash.value_or(Hash32{});
  undo.prev_state_root = m.state_root.value_or(empty[MERKLE_DEPTH]);
  undo.prev_note_count = m.note_count.value_or(0);
  undo.first_leaf_index = undo.prev_note_count;
  undo.leaves_added = prep.nullifiers.size();

  // 4-5. No nullifier may be spent already; then each is marked spent at h. Without repeats in
  // the block, one insert-if-absent per record does both: the first record (in order) whose
  // nullifier is already stored aborts the whole transaction with that stored height.
  auto already_spent = [](ByteView stored) -> StoreError {
    auto height = decode_u64("spent_nullifiers value", stored);
    return height.ok() ? StoreError::double_spend(height.value()) : height.error();
  };
  std::uint8_t height_le[8];
  put_u64_le(height_le, h);
  if (prep.repeats_nullifier) {
    // Refused in any case; report a nullifier spent by an earlier block first, as its height is
    // the more useful, else the repeat itself (spent "at" this block's height).
    for (const Hash32& nullifier : prep.nullifiers) {
      ByteView stored;
      rc = txn.get(Table::SpentNullifiers, nullifier, stored);
      if (rc == 0) return already_spent(stored);
      if (rc != MDB_NOTFOUND) return lmdb_error(Kind::Storage, rc);
    }
    return StoreError::double_spend(h);
  }
  for (const Hash32& nullifier : prep.nullifiers) {
    MDB_val key = detail::to_val(nullifier);
    MDB_val value{sizeof height_le, height_le};
    rc = mdb_put(txn.handle(), env.dbi(Table::SpentNullifiers), &key, &value, MDB_NOOVERWRITE);
    if (rc == MDB_KEYEXIST) return already_spent(detail::from_val(value));
    if (rc != 0) return lmdb_error(Kind::Storage, rc);
  }
  undo.nullifiers = prep.nullifiers;

  // 6. Output commitments become leaves prev_note_count, prev_note_count + 1, ...
  Hash32 root = undo.prev_state_root;
  PriorNodes prior_nodes;
  for (std::size_t i = 0; i < block.public_inputs.size(); ++i) {
    auto appended =
        merkle_append(empty, txn, prior_nodes, undo.prev_note_count + i, block.public_inputs[i].output_commitment);
    if (!appended.ok()) return appended.error();
    root = appended.value();
  }
  undo.prior_nodes = std::move(prior_nodes).take_entries();

  // 7-8. The block under its height, its hash index.
  if ((rc = txn.put(Table::BlocksByHeight, h, prep.wire)) != 0) return lmdb_error(Kind::Storage, rc);
  if ((rc = txn.put(Table::HeightByHash, prep.hash, ByteView(height_le))) != 0) return lmdb_error(Kind::Storage, rc);

  // 9. The undo record.
  if (!undo.fits_byte_form()) {
    return StoreError::storage(DbFailure{0, "undo record too large: more than 2^32 - 1 tree nodes in one block"});
  }
  if ((rc = txn.put(Table::UndoJournal, h, undo.to_bytes())) != 0) return lmdb_error(Kind::Storage, rc);

  // 10. The metadata, in this order.
  std::uint8_t count_le[8];
  put_u64_le(count_le, undo.prev_note_count + undo.leaves_added);
  if ((rc = txn.put(Table::ChainMetadata, key_bytes(meta::kTipHeight), ByteView(height_le))) != 0 ||
      (rc = txn.put(Table::ChainMetadata, key_bytes(meta::kTipHash), prep.hash)) != 0 ||
      (rc = txn.put(Table::ChainMetadata, key_bytes(meta::kStateRoot), root)) != 0 ||
      (rc = txn.put(Table::ChainMetadata, key_bytes(meta::kNoteCount), ByteView(count_le))) != 0) {
    return lmdb_error(Kind::Storage, rc);
  }

  // 11.
  if ((rc = txn.commit()) != 0) return lmdb_error(Kind::Commit, rc);
  return ApplyOutcome::Applied;
}

// ---- Block reads ----------------------------------------------------------------------------

// What of `block`, read from "blocks_by_height" at `height`, differs from what its commit recorded
// elsewhere (nothing when all agrees): the header hash indexed under the height, the record count,
// the nullifiers in record order (the undo record) and the output commitments (the leaves the
// commit appended): every part of a block that shapes the chain's state. The proof (its digest in
// the header is checked by no reader, and blocks from peers need not match it) and the records'
// anchors, fees and flags are recorded nowhere else and are not checked. Storage when a lookup
// fails.
StoreResult<std::optional<std::string>> differs_from_commit(MDB_txn* txn, const detail::Env& env,
                                                             std::uint64_t height, const Block& block) {
  using Found = std::optional<std::string>;
  const Hash32 hash = block.header.hash();
  auto indexed = lookup_in(txn, env.dbi(Table::HeightByHash), detail::to_val(hash));
  if (!indexed.ok()) return indexed.error();
  if (!indexed.value() || indexed.value()->size() != 8 || get_u64_le(indexed.value()->data()) != height) {
    return Found("its header hash is not indexed under this height");
  }
  auto undo_bytes = lookup_in(txn, env.dbi(Table::UndoJournal), MDB_val{sizeof height, &height});
  if (!undo_bytes.ok()) return undo_bytes.error();
  const auto undo = undo_bytes.value() ? UndoRecord::read_head(*undo_bytes.value()) : std::nullopt;
  if (!undo || undo->height != height || undo->block_hash != hash) return Found("its undo record is missing or damaged");
  const std::size_t n = block.public_inputs.size();
  if (undo->nullifiers.size() != 32 * n || undo->leaves_added != n) {
    return Found("it holds " + std::to_string(n) + " records, not " + std::to_string(undo->leaves_added));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Hash32& nullifier = block.public_inputs[i].nullifier;
    if (!std::equal(nullifier.begin(), nullifier.end(), undo->nullifiers.begin() + static_cast<std::ptrdiff_t>(32 * i))) {
      return Found("the nullifier of record " + std::to_string(i) + " differs");
    }
  }
  if (n == 0) return Found();
  // The commitments are consecutive leaves: one cursor pass.
  MDB_cursor* raw = nullptr;
  int rc = mdb_cursor_open(txn, env.dbi(Table::NoteCommitments), &raw);
  if (rc != 0) return lmdb_error(Kind::Storage, rc);
  const std::unique_ptr<MDB_cursor, void (*)(MDB_cursor*)> cursor(raw, mdb_cursor_close);
  std::uint64_t leaf = undo->first_leaf_index;
  MDB_val key{sizeof leaf, &leaf};
  MDB_val value{};
  rc = mdb_cursor_get(raw, &key, &value, MDB_SET_KEY);
  for (std::size_t i = 0; i < n; ++i) {
    if (rc != 0 && rc != MDB_NOTFOUND) return lmdb_error(Kind::Storage, rc);
    const Hash32& commitment = block.public_inputs[i].output_commitment;
    const bool at_leaf = rc == 0 && key.mv_size == 8 &&
                         get_u64_le(static_cast<const std::uint8_t*>(key.mv_data)) == undo->first_leaf_index + i;
    if (!at_leaf || value.mv_size != 32 || std::memcmp(value.mv_data, commitment.data(), 32) != 0) {
      return Found("the output commitment of record " + std::to_string(i) + " differs");
    }
    if (i + 1 < n) rc = mdb_cursor_get(raw, &key, &value, MDB_NEXT);
  }
  return Found();
}

}  // namespace

// ---- ReadTxn and its tables -----------------------------------------------------------------

ReadTxn::ReadTxn(ReadTxn&& other) noexcept
    : env_(std::move(other.env_)), txn_(std::exchange(other.txn_, nullptr)), ticket_(std::move(other.ticket_)) {}

ReadTxn& ReadTxn::operator=(ReadTxn&& other) noexcept {
  if (this != &other) {
    end();
    env_ = std::move(other.env_);
    txn_ = std::exchange(other.txn_, nullptr);
    ticket_ = std::move(other.ticket_);
  }
  return *this;
}

ReadTxn::~ReadTxn() { end(); }

void ReadTxn::end() noexcept {
  if (txn_ == nullptr) return;
  mdb_txn_abort(txn_);
  txn_ = nullptr;
  env_->gate().leave(ticket_);
}

StoreResult<std::optional<ByteView>> ReadTxn::lookup(Table table, ByteView key) const {
  return lookup_in(txn_, env_->dbi(table), detail::to_val(key));
}

StoreResult<std::optional<ByteView>> ReadTxn::lookup(Table table, std::uint64_t key) const {
  return lookup_in(txn_, env_->dbi(table), MDB_val{sizeof key, &key});
}

StoreResult<std::optional<ByteView>> MetadataTable::get(std::string_view key) const {
  return txn_->lookup(Table::ChainMetadata, key_bytes(key));
}

StoreResult<std::optional<Hash32>> MerkleNodeTable::get(std::uint64_t node_key) const {
  auto raw = txn_->lookup(Table::MerkleTreeNodes, node_key);
  if (!raw.ok()) return raw.error();
  if (!raw.value()) return std::optional<Hash32>();
  auto h = decode_hash("merkle_tree_nodes value", *raw.value());
  if (!h.ok()) return h.error();
  return std::optional<Hash32>(h.value());
}

StoreResult<Hash32> MerkleNodeTable::get_or_empty(std::uint64_t node_key) const {
  const unsigned level = merkle_node_level(node_key);
  if (level > MERKLE_DEPTH) return StoreError::codec("node key of level " + std::to_string(level) + " is above the root");
  auto node = get(node_key);
  if (!node.ok()) return node.error();
  return node.value().value_or((*empty_)[level]);
}

StoreResult<void> MerkleNodeTable::walk_leaves(std::uint64_t first, std::uint64_t end,
                                               const LeafVisitor& visit) const {
  end = std::min(end, kNodeIndexMask + 1);  // level-0 keys are the indexes below 2^56
  if (first >= end) return {};
  MDB_cursor* raw = nullptr;
  int rc = mdb_cursor_open(txn_->txn_, txn_->env_->dbi(Table::MerkleTreeNodes), &raw);
  if (rc != 0) return lmdb_error(Kind::Storage, rc);
  const std::unique_ptr<MDB_cursor, void (*)(MDB_cursor*)> cursor(raw, mdb_cursor_close);
  std::uint64_t key_buf = first;
  MDB_val key{sizeof key_buf, &key_buf};
  MDB_val value{};
  for (rc = mdb_cursor_get(raw, &key, &value, MDB_SET_RANGE); rc == 0; rc = mdb_cursor_get(raw, &key, &value, MDB_NEXT)) {
    if (key.mv_size != sizeof(std::uint64_t)) return StoreError::codec("merkle_tree_nodes key is not 8 bytes");
    std::uint64_t leaf = 0;
    std::memcpy(&leaf, key.mv_data, sizeof leaf);
    if (leaf >= end) return {};
    const Hash32* commitment = nullptr;
    Hash32 stored;
    if (value.mv_size == stored.size()) {
      std::memcpy(stored.data(), value.mv_data, stored.size());
      commitment = &stored;
    }
    if (!visit(leaf, commitment)) return {};
  }
  if (rc != MDB_NOTFOUND) return lmdb_error(Kind::Storage, rc);
  return {};
}

// ---- ChainStore -----------------------------------------------------------------------------

StoreResult<ChainStore> ChainStore::open(const std::filesystem::path& path, const OpenOptions& options) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  auto empty = std::make_shared<const MerkleZeroHashes>(merkle_zero_hashes());

  // Declared before the environment: on every failed return, the environment is closed first.
  LockFileCleanup lock_cleanup(path);
  std::shared_ptr<detail::Env> env;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // LMDB would create "<path>-lock" before failing on a directory; refuse it first.
    if (S_ISDIR(st.st_mode)) return StoreError::db(DbFailure::from_lmdb(EISDIR));
    const auto it = registry().find(FileId{st.st_dev, st.st_ino});
    if (it != registry().end()) env = it->second.lock();
  } else if (!options.create_if_missing) {
    return StoreError::db(DbFailure::from_lmdb(errno));
  }
  const bool fresh = env == nullptr;
  if (fresh) {
    lock_cleanup.arm();
    // A damaged file must be refused before LMDB reads it (see storage/file_check.hpp).
    if (auto why = detail::check_meta_pages(path)) return StoreError::db(DbFailure{0, std::move(*why)});
    std::unique_ptr<detail::Env> opened;
    const int rc = detail::Env::open(path, options.initial_map_bytes, opened);
    if (rc != 0) return StoreError::db(DbFailure::from_lmdb(rc));
    // A file cut short (a failed copy, a full disk at restore) must be refused here: reading a
    // page past its end would kill the process instead of failing the read.
    if (auto why = opened->missing_pages()) return StoreError::db(DbFailure{0, std::move(*why)});
    if (auto why = detail::check_page_trees(*opened)) return StoreError::db(DbFailure{0, std::move(*why)});
    env = std::move(opened);
  }

  bool tables_open = !fresh;
  auto seeded = with_map_growth(*env, [&](std::uint64_t& map_seen) {
    auto r = seed(*env, !tables_open, *empty, map_seen);
    if (r.ok()) tables_open = true;  // a failed attempt's tables close with its transaction
    return r;
  });
  if (!seeded.ok()) return seeded.error();

  if (fresh && ::stat(path.c_str(), &st) == 0) {
    std::erase_if(registry(), [](const auto& entry) { return entry.second.expired(); });
    registry()[FileId{st.st_dev, st.st_ino}] = env;
  }
  lock_cleanup.disarm();
  return ChainStore(std::move(env), std::move(empty));
}

StoreResult<ReadTxn> ChainStore::begin_read() const {
  detail::Txn txn;
  const int rc = detail::Txn::begin(*env_, false, txn);
  if (rc != 0) return lmdb_error(Kind::Tx, rc);
  detail::TxnGate::Ticket ticket;
  MDB_txn* raw = txn.release(ticket);
  return ReadTxn(env_, raw, std::move(ticket));
}

StoreResult<std::optional<ChainTip>> ChainStore::read_tip() const {
  auto txn = begin_read();
  if (!txn.ok()) return txn.error();
  return read_tip(txn.value());
}

StoreResult<std::optional<ChainTip>> ChainStore::read_tip(const ReadTxn& txn) const {
  const MetadataTable metadata = open_metadata(txn);
  auto height = metadata.get(meta::kTipHeight);
  if (!height.ok()) return height.error();
  auto hash = metadata.get(meta::kTipHash);
  if (!hash.ok()) return hash.error();
  if (!height.value() || !hash.value()) return std::optional<ChainTip>();
  auto h = decode_u64(meta_what(meta::kTipHeight), *height.value());
  if (!h.ok()) return h.error();
  auto digest = decode_hash(meta_what(meta::kTipHash), *hash.value());
  if (!digest.ok()) return digest.error();
  return tip_from(h.value(), digest.value());
}

StoreResult<std::uint64_t> ChainStore::read_note_count() const {
  auto txn = begin_read();
  if (!txn.ok()) return txn.error();
  return read_note_count(txn.value());
}

StoreResult<std::uint64_t> ChainStore::read_note_count(const ReadTxn& txn) const {
  auto raw = open_metadata(txn).get(meta::kNoteCount);
  if (!raw.ok()) return raw.error();
  if (!raw.value()) return std::uint64_t{0};
  return decode_u64(meta_what(meta::kNoteCount), *raw.value());
}

StoreResult<Hash32> ChainStore::read_state_root() const {
  auto txn = begin_read();
  if (!txn.ok()) return txn.error();
  return read_state_root(txn.value());
}

StoreResult<Hash32> ChainStore::read_state_root(const ReadTxn& txn) const {
  auto raw = open_metadata(txn).get(meta::kStateRoot);
  if (!raw.ok()) return raw.error();
  if (!raw.value()) return (*empty_)[MERKLE_DEPTH];
  return decode_hash(meta_what(meta::kStateRoot), *raw.value());
}

StoreResult<bool> ChainStore::is_nullifier_spent(const Hash32& nullifier) const {
  auto txn = begin_read();
  if (!txn.ok()) return txn.error();
  auto raw = txn.value().lookup(Table::SpentNullifiers, nullifier);
  if (!raw.ok()) return raw.error();
  return raw.value().has_value();
}

StoreResult<void> ChainStore::apply_block(const Block& block) const {
  auto r = apply_block_if(block, nullptr);
  if (!r.ok()) return r.error();
  return {};
}

StoreResult<ApplyOutcome> ChainStore::apply_block_if(const Block& block, const TipTest& tip_ok) const {
  if (!block.fits_wire_form()) {
    return StoreError::codec("block does not fit its wire form: more than 2^32 - 1 records or proof bytes");
  }
  PreparedBlock prep{block, block.header.hash(), block.to_bytes(), {}, false};
  prep.nullifiers.reserve(block.public_inputs.size());
  for (const PublicInputs& record : block.public_inputs) prep.nullifiers.push_back(record.nullifier);
  std::vector<Hash32> sorted = prep.nullifiers;
  std::sort(sorted.begin(), sorted.end());
  prep.repeats_nullifier = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();

  const TipTest* test = tip_ok ? &tip_ok : nullptr;
  return with_map_growth(*env_, [&](std::uint64_t& map_seen) {
    return apply_attempt(*env_, *empty_, prep, test, map_seen);
  });
}

StoreResult<std::optional<Block>> ChainStore::read_block(std::uint64_t height) const {
  auto txn = begin_read();
  if (!txn.ok()) return txn.error();
  auto raw = txn.value().lookup(Table::BlocksByHeight, height);
  if (!raw.ok()) return raw.error();
  if (!raw.value()) return std::optional<Block>();
  auto parsed = Block::from_bytes(*raw.value());
  if (auto* err = std::get_if<BlockDecodeError>(&parsed)) return StoreError::codec(std::string(to_string(*err)));
  Block& block = std::get<Block>(parsed);
  auto mismatch = differs_from_commit(txn.value().txn_, *env_, height, block);
  if (!mismatch.ok()) return mismatch.error();
  if (mismatch.value()) {
    return StoreError::codec("stored block at height " + std::to_string(height) +
                             " does not match what its commit recorded: " + *mismatch.value());
  }
  return std::optional<Block>(std::move(block));
}

}  // namespace vantorel
