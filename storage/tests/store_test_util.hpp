#pragma once
// Test fixtures for the chain store: temporary directories, blocks, an independent reference
// tree, and raw LMDB access to a closed store's file (to plant damage and to compare whole files).
#include <lmdb.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "protocol/block.hpp"
#include "protocol/merkle.hpp"
#include "protocol/tagged_hash.hpp"
#include "storage/chain_store.hpp"
#include "storage/tables.hpp"

namespace vantorel::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantorel_store_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const std::string& name = std::string(kDefaultChainFileName)) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// Opens (creating when missing) the store at `file`; a failure fails the test.
inline ChainStore open_ok(const std::filesystem::path& file, const OpenOptions& options = {}) {
  auto store = ChainStore::open(file, options);
  EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error().fmt_debug());
  return std::move(store).value();
}

inline void apply_ok(const ChainStore& store, const Block& block) {
  auto r = store.apply_block(block);
  ASSERT_TRUE(r.ok()) << r.error().fmt_debug();
}

inline Bytes u64_bytes(std::uint64_t v) {
  const auto a = u64_le(v);
  return Bytes(a.begin(), a.end());
}

inline Hash32 test_hash(std::string_view label, std::uint64_t n) {
  const auto le = u64_le(n);
  return tagged_hash("TEST_VALUE", {ByteView(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()), le});
}

// A block at `height` with one record per (nullifier, commitment) pair.
inline Block make_block(std::uint64_t height, const std::vector<std::pair<Hash32, Hash32>>& records,
                        std::size_t proof_len = 16) {
  Block b;
  b.header.height = height;
  b.header.timestamp = 1'700'000'000 + height;
  b.header.transactions_count = static_cast<std::uint32_t>(records.size());
  b.header.difficulty_bits = 0x1F07FFFF;
  for (const auto& [nullifier, commitment] : records) {
    PublicInputs p;
    p.anchor = test_hash("anchor", height);
    p.nullifier = nullifier;
    p.output_commitment = commitment;
    p.fee = 10;
    b.public_inputs.push_back(p);
  }
  b.aggregate_proof.assign(proof_len, 0xAB);
  b.header.aggregate_proof_hash = blake3_plain(b.aggregate_proof);
  return b;
}

// A block at `height` with `count` records whose nullifiers and commitments derive from `first`.
inline Block numbered_block(std::uint64_t height, std::uint64_t first, std::size_t count) {
  std::vector<std::pair<Hash32, Hash32>> records;
  for (std::uint64_t i = first; i < first + count; ++i) {
    records.emplace_back(test_hash("nullifier", i), test_hash("commitment", i));
  }
  return make_block(height, records);
}

// The root of a depth-32 tree whose first leaves are `leaves`, built level by level.
inline Hash32 reference_root(std::vector<Hash32> level_nodes) {
  const MerkleZeroHashes empty = merkle_zero_hashes();
  if (level_nodes.empty()) return empty[MERKLE_DEPTH];
  for (unsigned level = 0; level < MERKLE_DEPTH; ++level) {
    std::vector<Hash32> up;
    for (std::size_t i = 0; i < level_nodes.size(); i += 2) {
      const Hash32& right = i + 1 < level_nodes.size() ? level_nodes[i + 1] : empty[level];
      up.push_back(merkle_node_hash(level_nodes[i], right));
    }
    level_nodes = std::move(up);
  }
  return level_nodes[0];
}

// A closed chain file of `blocks` blocks at heights 1, 2, ... with `records` records each and
// aggregate proofs of an assembled block's length (so most of the file is block pages, each
// block spanning many of them). Returns the blocks written.
inline std::vector<Block> write_chain(const std::filesystem::path& file, std::size_t blocks, std::size_t records) {
  std::vector<Block> out;
  const ChainStore store = open_ok(file);
  for (std::size_t h = 1; h <= blocks; ++h) {
    std::vector<std::pair<Hash32, Hash32>> pairs;
    for (std::size_t i = 0; i < records; ++i) {
      const std::uint64_t n = h * 1'000'000 + i;
      pairs.emplace_back(test_hash("nullifier", n), test_hash("commitment", n));
    }
    out.push_back(make_block(h, pairs, 150'000));
    apply_ok(store, out.back());
  }
  return out;
}

// A copy of `file` at `copy` cut (or extended with zeros) to `size` bytes.
inline void resized_copy(const std::filesystem::path& file, const std::filesystem::path& copy, std::uintmax_t size) {
  std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(copy, size);
}

// ---- Whole-file images, to plant damage in a page ------------------------------------------

inline Bytes file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void put_file_bytes(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// LMDB's page header: page number (8 bytes), pad (2), flags (2), then lower and upper bounds of
// the free gap (2 + 2) or an overflow run's page count (4); node offsets follow.
inline constexpr std::size_t kLmdbPage = 4096;
inline constexpr std::uint16_t kBranchPage = 0x01, kLeafPage = 0x02, kOverflowPage = 0x04;

inline std::uint16_t u16_at(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline void set_u16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The offset in `image` of the n-th page of the given kind whose header carries its own number
// (so no stray bytes inside an overflow run); in a compact copy every such page is in use.
inline std::size_t page_of_kind(const Bytes& image, std::uint16_t kind, std::size_t n = 0) {
  for (std::size_t at = 2 * kLmdbPage; at + kLmdbPage <= image.size(); at += kLmdbPage) {
    if (get_u64_le(image.data() + at) == at / kLmdbPage && u16_at(image, at + 10) == kind && n-- == 0) return at;
  }
  ADD_FAILURE() << "no page of kind " << kind;
  return 0;
}

// The offset in `image` of the overflow page that starts the stored wire form of `block`.
inline std::size_t stored_block_page(const Bytes& image, const Block& block) {
  const Bytes wire = block.to_bytes();
  for (std::size_t at = 2 * kLmdbPage; at + kLmdbPage <= image.size(); at += kLmdbPage) {
    if (u16_at(image, at + 10) == kOverflowPage && std::memcmp(image.data() + at + 16, wire.data(), 136) == 0) {
      return at;
    }
  }
  ADD_FAILURE() << "block " << block.header.height << " not found";
  return 0;
}

// ---- Raw LMDB access; the store must be closed (no ChainStore handle alive) ----------------

// A copy of `file` at `copy` with only the pages its last commit reaches, in tree order (LMDB's
// compacting copy): every page of the copy after the two meta pages is in use.
inline void compact_copy(const std::filesystem::path& file, const std::filesystem::path& copy) {
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  mdb_env_set_maxdbs(env, kTableCount);
  ASSERT_EQ(mdb_env_open(env, file.c_str(), MDB_NOSUBDIR | MDB_RDONLY, 0644), 0);
  std::filesystem::remove(copy);
  EXPECT_EQ(mdb_env_copy2(env, copy.c_str(), MDB_CP_COMPACT), 0);
  mdb_env_close(env);
}

// Byte-string order spelled out: GCC 12 at -O3 warns falsely (stringop-overread) inside the
// standard library's three-way comparison of byte vectors.
struct BytesLess {
  bool operator()(const Bytes& a, const Bytes& b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return a[i] < b[i];
    }
    return a.size() < b.size();
  }
};
using TableDump = std::map<Bytes, Bytes, BytesLess>;
using FileDump = std::map<std::string, TableDump>;

inline Bytes to_bytes(const MDB_val& v) {
  const auto* p = static_cast<const std::uint8_t*>(v.mv_data);
  return Bytes(p, p + v.mv_size);
}

// Runs f(txn, dbi of each table) in one write transaction on the file and commits.
inline void raw_edit(const std::filesystem::path& file,
                     const std::function<void(MDB_txn*, const std::function<MDB_dbi(Table)>&)>& f) {
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  mdb_env_set_maxdbs(env, kTableCount);
  mdb_env_set_mapsize(env, std::size_t{1} << 30);
  ASSERT_EQ(mdb_env_open(env, file.c_str(), MDB_NOSUBDIR, 0644), 0);
  MDB_txn* txn = nullptr;
  ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
  std::map<Table, MDB_dbi> dbis;
  for (std::size_t i = 0; i < kTableCount; ++i) {
    MDB_dbi dbi = 0;
    if (mdb_dbi_open(txn, std::string(kTableNames[i]).c_str(), 0, &dbi) == 0) dbis[static_cast<Table>(i)] = dbi;
  }
  f(txn, [&](Table t) { return dbis.at(t); });
  ASSERT_EQ(mdb_txn_commit(txn), 0);
  mdb_env_close(env);
}

inline void raw_put(MDB_txn* txn, MDB_dbi dbi, ByteView key, ByteView value) {
  MDB_val k{key.size(), const_cast<std::uint8_t*>(key.data())};
  MDB_val v{value.size(), const_cast<std::uint8_t*>(value.data())};
  ASSERT_EQ(mdb_put(txn, dbi, &k, &v, 0), 0);
}

inline void raw_del(MDB_txn* txn, MDB_dbi dbi, ByteView key) {
  MDB_val k{key.size(), const_cast<std::uint8_t*>(key.data())};
  ASSERT_EQ(mdb_del(txn, dbi, &k, nullptr), 0);
}

inline ByteView text_key(std::string_view s) { return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

// Every table of the file with its entries in the table's own key order (as a list, to check
// ordering) and the table names the main database lists.
struct OrderedDump {
  std::vector<std::string> tables;
  std::map<std::string, std::vector<std::pair<Bytes, Bytes>>> entries;
};

inline OrderedDump raw_dump_ordered(const std::filesystem::path& file) {
  OrderedDump out;
  MDB_env* env = nullptr;
  EXPECT_EQ(mdb_env_create(&env), 0);
  mdb_env_set_maxdbs(env, kTableCount);
  EXPECT_EQ(mdb_env_open(env, file.c_str(), MDB_NOSUBDIR | MDB_RDONLY, 0644), 0);
  MDB_txn* txn = nullptr;
  EXPECT_EQ(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), 0);
  MDB_dbi main_dbi = 0;
  EXPECT_EQ(mdb_dbi_open(txn, nullptr, 0, &main_dbi), 0);
  MDB_cursor* cur = nullptr;
  EXPECT_EQ(mdb_cursor_open(txn, main_dbi, &cur), 0);
  MDB_val k{}, v{};
  for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
    out.tables.emplace_back(static_cast<const char*>(k.mv_data), k.mv_size);
  }
  mdb_cursor_close(cur);
  for (const std::string& name : out.tables) {
    MDB_dbi dbi = 0;
    if (mdb_dbi_open(txn, name.c_str(), 0, &dbi) != 0) continue;
    auto& entries = out.entries[name];
    MDB_cursor* c = nullptr;
    EXPECT_EQ(mdb_cursor_open(txn, dbi, &c), 0);
    for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
      entries.emplace_back(to_bytes(k), to_bytes(v));
    }
    mdb_cursor_close(c);
  }
  mdb_txn_abort(txn);
  mdb_env_close(env);
  return out;
}

inline FileDump raw_dump(const std::filesystem::path& file) {
  FileDump out;
  for (const auto& [name, entries] : raw_dump_ordered(file).entries) {
    out[name] = TableDump(entries.begin(), entries.end());
  }
  return out;
}

}  // namespace vantorel::testing
