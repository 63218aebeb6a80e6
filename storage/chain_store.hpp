#pragma once
// The chain store: one node's chain in one LMDB file (see storage/tables.hpp for the format).
//
// A ChainStore is a cheap-to-copy handle; all copies share one database environment and one table
// of the 33 empty-subtree hashes. It caches no chain data: every operation runs in its own
// transaction. Any number of reads run at once (each sees the last commit made before it began);
// commits are serialised, one write transaction at a time, and a failed commit leaves nothing
// behind. All operations are blocking and safe to call from any thread.
//
// Opening the same file twice in one process shares the first environment (LMDB must not open
// one file twice per process). Other processes (the wallet) may open the file at the same time.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "protocol/block.hpp"
#include "protocol/bytes.hpp"
#include "protocol/merkle.hpp"
#include "storage/store_error.hpp"
#include "storage/tables.hpp"

struct MDB_txn;

namespace vantorel {

namespace detail {
class Env;
}

struct ChainTip {
  std::uint64_t height = 0;
  Hash32 hash{};
  friend bool operator==(const ChainTip&, const ChainTip&) = default;
};

struct OpenOptions {
  // Address space mapped for the file at open. The file itself grows only as data is written;
  // a commit that finds the map full grows it and retries, so this never caps the chain.
  // Tests pass a small value to exercise that growth.
  std::uint64_t initial_map_bytes = kDefaultInitialMapBytes;
  // False: a path that holds no file is refused with Db (the errno of looking it up, ENOENT for
  // a missing file) and nothing is created; for callers that only read an existing chain.
  bool create_if_missing = true;

#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's memory layout leaves room for little more than one 1 TiB mapping, and tests
  // open several stores at once; growth covers the difference.
  static constexpr std::uint64_t kDefaultInitialMapBytes = std::uint64_t{4} << 30;
#else
  static constexpr std::uint64_t kDefaultInitialMapBytes = std::uint64_t{1} << 40;  // 1 TiB
#endif
};

// Result of a conditional commit.
enum class ApplyOutcome {
  Applied,   // committed
  TipMoved,  // the stored tip failed the caller's test; nothing was written
};

class ReadTxn;

// "chain_metadata" inside one read transaction. Views it returns live as long as the transaction.
class MetadataTable {
 public:
  // The raw value of `key` (nullopt when absent), or Storage.
  StoreResult<std::optional<ByteView>> get(std::string_view key) const;

 private:
  friend class ChainStore;
  explicit MetadataTable(const ReadTxn& txn) : txn_(&txn) {}
  const ReadTxn* txn_;
};

// "merkle_tree_nodes" inside one read transaction (for the note scans and the receipt check).
class MerkleNodeTable {
 public:
  // The node stored under `node_key` (nullopt when absent); Storage, or Codec for a stored value
  // that is not 32 bytes.
  StoreResult<std::optional<Hash32>> get(std::uint64_t node_key) const;
  // As get, with an absent node replaced by the empty-subtree hash of its level (Codec for a
  // level above 32).
  StoreResult<Hash32> get_or_empty(std::uint64_t node_key) const;

  // Called by walk_leaves for each stored leaf: its index and its commitment, or nullptr when the
  // stored value is not 32 bytes (a damaged store). Returns false to stop the walk.
  using LeafVisitor = std::function<bool(std::uint64_t leaf_index, const Hash32* commitment)>;
  // Visits the stored leaves (level-0 nodes) with an index in [first, end), in ascending index
  // order, with one cursor inside this transaction: a walk over many leaves costs one read
  // transaction, not one per leaf. Leaves without an entry are not visited (they hold the
  // level-0 empty hash, 32 zero bytes); indexes of 2^56 and above have no level-0 key and are
  // never visited. Storage when the cursor fails; the leaves after that point are not visited.
  StoreResult<void> walk_leaves(std::uint64_t first, std::uint64_t end, const LeafVisitor& visit) const;

 private:
  friend class ChainStore;
  MerkleNodeTable(const ReadTxn& txn, const MerkleZeroHashes& empty) : txn_(&txn), empty_(&empty) {}
  const ReadTxn* txn_;
  const MerkleZeroHashes* empty_;
};

// A read-only transaction: a consistent view of the last commit before it began. Move-only;
// ends when destroyed. Hold it only for the duration of one operation: it pins the pages it sees,
// and a commit that must grow the map waits for it (a commit made on the thread that holds it
// cannot grow the map and fails with the map-full error instead).
class ReadTxn {
 public:
  ReadTxn(ReadTxn&& other) noexcept;
  ReadTxn& operator=(ReadTxn&& other) noexcept;
  ReadTxn(const ReadTxn&) = delete;
  ReadTxn& operator=(const ReadTxn&) = delete;
  ~ReadTxn();

 private:
  friend class ChainStore;
  friend class MetadataTable;
  friend class MerkleNodeTable;
  ReadTxn(std::shared_ptr<detail::Env> env, MDB_txn* txn, std::shared_ptr<std::atomic<std::uint32_t>> ticket)
      : env_(std::move(env)), txn_(txn), ticket_(std::move(ticket)) {}
  StoreResult<std::optional<ByteView>> lookup(Table table, ByteView key) const;
  StoreResult<std::optional<ByteView>> lookup(Table table, std::uint64_t key) const;
  void end() noexcept;

  std::shared_ptr<detail::Env> env_;
  MDB_txn* txn_ = nullptr;
  std::shared_ptr<std::atomic<std::uint32_t>> ticket_;  // the store's transaction gate
};

class ChainStore {
 public:
  // Opens the database file at `path`, creating it (and "<path>-lock") when missing, unless
  // options.create_if_missing is false; an existing file is never truncated. Creates the seven
  // tables when missing and, when "state_root" is absent, seeds "state_root" = the empty-tree
  // root and "note_count" = 0. Errors: Db (file or environment, or a file shorter than the pages
  // its last commit uses: a truncated copy), Tx, Table, Storage, Commit; on error nothing of the
  // attempt is kept, and a "<path>-lock" that this open created is removed again (one that was
  // there before stays).
  static StoreResult<ChainStore> open(const std::filesystem::path& path, const OpenOptions& options = {});

  // The tip (height, header hash) of the last applied block; nullopt when either key is absent
  // or the pair is (0, all zeros). Codec for a value of the wrong width.
  StoreResult<std::optional<ChainTip>> read_tip() const;
  // "note_count" (0 when absent).
  StoreResult<std::uint64_t> read_note_count() const;
  // "state_root" (the empty-tree root when absent).
  StoreResult<Hash32> read_state_root() const;
  // Whether the nullifier is a key of "spent_nullifiers".
  StoreResult<bool> is_nullifier_spent(const Hash32& nullifier) const;
  // read_tip, read_note_count and read_state_root inside the caller's read transaction, so that
  // several reads see one state.
  StoreResult<std::optional<ChainTip>> read_tip(const ReadTxn& txn) const;
  StoreResult<std::uint64_t> read_note_count(const ReadTxn& txn) const;
  StoreResult<Hash32> read_state_root(const ReadTxn& txn) const;

  // A read transaction (Tx on failure) and the tables inside it. The tables are opened once, by
  // open(), so opening them in a transaction cannot fail.
  StoreResult<ReadTxn> begin_read() const;
  MetadataTable open_metadata(const ReadTxn& txn) const { return MetadataTable(txn); }
  MerkleNodeTable open_merkle_nodes(const ReadTxn& txn) const { return MerkleNodeTable(txn, *empty_); }

  // Commits `block` in one write transaction: refuses it with DoubleSpend when a record's
  // nullifier is already spent (carrying the stored height) or when two records carry the same
  // nullifier (carrying the block's height); marks the nullifiers spent at the block's height;
  // appends the output commitments to the tree; stores the block under its height (replacing
  // any block there) and its header hash in "height_by_hash"; writes the undo record; sets the
  // tip to (height, header hash), the state root and the note count. Nothing else is checked:
  // not the linkage to the tip, not the height. A block whose commitments would pass leaf index
  // 2^32 - 1 is refused with Storage. On any error the store is unchanged.
  StoreResult<void> apply_block(const Block& block) const;

  // As apply_block, but only when `tip_ok(stored tip)` holds, with the tip read inside the same
  // write transaction as the commit: no other commit can come between the test and this one.
  // Gives TipMoved (and writes nothing) when the test fails. `tip_ok` runs while the store's
  // writer lock is held: it must be quick and must not call the store.
  // The block assembler passes "the tip is still the one I built on"; the peer hook passes
  // "the block's height is above the tip" (above 0 when there is no tip).
  using TipTest = std::function<bool(const std::optional<ChainTip>& stored_tip)>;
  StoreResult<ApplyOutcome> apply_block_if(const Block& block, const TipTest& tip_ok) const;

  // The block stored at `height` (nullopt when none); Codec with the decoder's text when the
  // stored bytes do not parse, and Codec "stored block at height {h} does not match what its
  // commit recorded: {part}" when the block differs from what its commit recorded elsewhere: its
  // header hash indexed under this height, its record count and nullifiers (the undo record) and
  // its output commitments (the leaves appended). The proof and the records' anchors, fees and
  // flags are recorded nowhere else and are returned as stored.
  StoreResult<std::optional<Block>> read_block(std::uint64_t height) const;

  // The 33 empty-subtree hashes (entry 32 is the root of the empty tree).
  const MerkleZeroHashes& empty_subtree_hashes() const { return *empty_; }

 private:
  ChainStore(std::shared_ptr<detail::Env> env, std::shared_ptr<const MerkleZeroHashes> empty)
      : env_(std::move(env)), empty_(std::move(empty)) {}

  std::shared_ptr<detail::Env> env_;
  std::shared_ptr<const MerkleZeroHashes> empty_;
};

}  // namespace vantorel
