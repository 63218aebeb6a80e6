// Chain store commit speed: ChainStore::apply_block of 1,000-record blocks on a growing chain,
// next to the raw cost of the same work's LMDB puts (same tables, flags, keys and value sizes, one
// synced commit per block) plus the same number of BLAKE3 node hashes, measured in the same run.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/bench_support.hpp"
#include "protocol/block.hpp"
#include "protocol/merkle.hpp"
#include "protocol/tagged_hash.hpp"
#include "storage/chain_store.hpp"
#include "storage/merkle_tree.hpp"
#include "storage/undo_record.hpp"

namespace vantorel {
namespace {

// Times block commits on a chain that starts empty and gains one block per iteration, so later
// iterations work on larger tables. Both benchmarks count heights from 1 and take their data from
// make_block, built while the timer is paused, so they write identical nullifiers and commitments.
// One goes through ChainStore, then reopens the closed file to report its size and last undo
// record. The other opens its table handles in a setup transaction, then issues the puts itself.
constexpr std::size_t kRecords = 1000;
constexpr std::size_t kProofBytes = 150'000;  // the assembler's proof length
constexpr int kBlocks = 200;                  // per benchmark run: the chain grows to 200,000 notes

using bench::TempDir;

// The label keeps the two series apart: nullifier 5 and commitment 5 hash differently, yet each
// run reproduces both.
Hash32 value_hash(std::string_view label, std::uint64_t n) {
  const auto le = u64_le(n);
  return tagged_hash("BENCH", {ByteView(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()), le});
}

// Callers pass first = (height - 1) * kRecords, so blocks never share a record: height 3 covers
// 2000 to 2999.
Block make_block(std::uint64_t height, std::uint64_t first) {
  Block b;
  b.header.height = height;
  b.header.transactions_count = kRecords;
  for (std::uint64_t i = first; i < first + kRecords; ++i) {
    PublicInputs p;
    p.nullifier = value_hash("nullifier", i);
    p.output_commitment = value_hash("commitment", i);
    p.fee = 10;
    b.public_inputs.push_back(p);
  }
  b.aggregate_proof.assign(kProofBytes, 0xAB);
  return b;
}

// Size of the undo record stored for `height`, read from the closed file.
std::size_t stored_undo_bytes(const std::filesystem::path& file, std::uint64_t height) {
  // Returns 0 if the open, the transaction or the lookup fails. The environment is closed on each
  // path.
  MDB_env* env = nullptr;
  mdb_env_create(&env);
  mdb_env_set_maxdbs(env, kTableCount);
  std::size_t size = 0;
  MDB_txn* txn = nullptr;
  MDB_dbi dbi = 0;
  if (mdb_env_open(env, file.c_str(), MDB_NOSUBDIR | MDB_RDONLY, 0644) == 0 &&
      mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) == 0) {
    MDB_val k{sizeof height, &height}, v{};
    // Flags of 0 suffice because LMDB keeps an existing table's key flags in the file. The value
    // points into the map, so its size is taken before the transaction ends.
    if (mdb_dbi_open(txn, "undo_journal", 0, &dbi) == 0 && mdb_get(txn, dbi, &k, &v) == 0) size = v.mv_size;
    mdb_txn_abort(txn);
  }
  mdb_env_close(env);
  return size;
}

void BM_ApplyBlock1000(benchmark::State& state) {
  TempDir dir;
  std::uint64_t height = 1;
  {
    // The enclosing scope closes the store before stored_undo_bytes opens the same file, which
    // LMDB must not have open twice in one process.
    auto opened = ChainStore::open(dir.file());
    if (!opened.ok()) {
      state.SkipWithError(opened.error().fmt_display().c_str());
      return;
    }
    const ChainStore& store = opened.value();
    for (auto _ : state) {
      state.PauseTiming();
      const Block block = make_block(height, (height - 1) * kRecords);
      state.ResumeTiming();
      auto r = store.apply_block(block);
      if (!r.ok()) {
        state.SkipWithError(r.error().fmt_display().c_str());
        return;
      }
      ++height;
    }
  }
  // height has already moved past the last applied block: after 200 iterations it is 201, and
  // record 200 is read.
  state.counters["undo_bytes_last"] = static_cast<double>(stored_undo_bytes(dir.file(), height - 1));
  state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(dir.file())) / (1 << 20);
}
BENCHMARK(BM_ApplyBlock1000)->Iterations(kBlocks)->Unit(benchmark::kMillisecond);

// The same puts apply_block makes for one block, without its reads, bookkeeping and checks, plus
// 32 node hashes per record; one write transaction and one synced commit per block.
void BM_RawPutsAndHashes1000(benchmark::State& state) {
  TempDir dir;
  MDB_env* env = nullptr;
  mdb_env_create(&env);
  mdb_env_set_maxdbs(env, kTableCount);
  // Reserves 1 TiB of address space, not disk. LMDB's default map of about 10 MB could not hold
  // 200 proofs of 150,000 bytes.
  mdb_env_set_mapsize(env, std::size_t{1} << 40);
  if (mdb_env_open(env, dir.file().c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0644) != 0) {
    state.SkipWithError("mdb_env_open failed");
    return;
  }
  MDB_dbi dbis[kTableCount];
  {
    MDB_txn* txn = nullptr;
    mdb_txn_begin(env, nullptr, 0, &txn);
    for (std::size_t i = 0; i < kTableCount; ++i) {
      const unsigned flags = MDB_CREATE | (table_has_u64_keys(static_cast<Table>(i)) ? MDB_INTEGERKEY : 0u);
      mdb_dbi_open(txn, std::string(kTableNames[i]).c_str(), flags, &dbis[i]);
    }
    // The handles in dbis become usable by later transactions only once this one commits.
    mdb_txn_commit(txn);
  }
  auto put = [&](MDB_txn* txn, Table t, ByteView key, ByteView value) {
    MDB_val k{key.size(), const_cast<std::uint8_t*>(key.data())};
    MDB_val v{value.size(), const_cast<std::uint8_t*>(value.data())};
    if (mdb_put(txn, dbis[static_cast<std::size_t>(t)], &k, &v, 0) != 0) std::abort();
  };
  // The key is passed in native byte order, as MDB_INTEGERKEY tables require.
  auto put_u64 = [&](MDB_txn* txn, Table t, std::uint64_t key, ByteView value) {
    MDB_val k{sizeof key, &key};
    MDB_val v{value.size(), const_cast<std::uint8_t*>(value.data())};
    if (mdb_put(txn, dbis[static_cast<std::size_t>(t)], &k, &v, 0) != 0) std::abort();
  };

  std::uint64_t height = 1;
  for (auto _ : state) {
    state.PauseTiming();
    const Block block = make_block(height, (height - 1) * kRecords);
    const Bytes wire = block.to_bytes();
    // Zero filler of the fixed part plus 32,000 + 18,000 bytes; only its length matters to the
    // put.
    const Bytes undo(UndoRecord::kFixedBytes + 32 * kRecords + 9 * 2000, 0);
    const std::uint64_t first = (height - 1) * kRecords;
    state.ResumeTiming();

    MDB_txn* txn = nullptr;
    mdb_txn_begin(env, nullptr, 0, &txn);
    const auto h_le = u64_le(height);
    for (const PublicInputs& p : block.public_inputs) put(txn, Table::SpentNullifiers, p.nullifier, h_le);
    Hash32 acc{};
    for (std::size_t i = 0; i < kRecords; ++i) {
      const std::uint64_t x = first + i;
      const Hash32& c = block.public_inputs[i].output_commitment;
      put_u64(txn, Table::NoteCommitments, x, c);
      put_u64(txn, Table::MerkleTreeNodes, merkle_node_key(0, x), c);
      acc = c;
      for (unsigned l = 0; l < MERKLE_DEPTH; ++l) {
        acc = merkle_node_hash(acc, c);
        // Rewrites the leaf's ancestors: leaf 5 touches positions 2, 1, 0 at levels 1 to 3.
        // Siblings are not read, so the stored values form no real tree, only the same keys and
        // sizes.
        put_u64(txn, Table::MerkleTreeNodes, merkle_node_key(l + 1, x >> (l + 1)), acc);
      }
    }
    put_u64(txn, Table::BlocksByHeight, height, wire);
    const Hash32 hash = block.header.hash();
    put(txn, Table::HeightByHash, hash, h_le);
    put_u64(txn, Table::UndoJournal, height, undo);
    const auto count_le = u64_le(first + kRecords);
    // The explicit lengths leave the literals' terminating NUL out of the keys.
    put(txn, Table::ChainMetadata, ByteView(reinterpret_cast<const std::uint8_t*>("tip_height"), 10), h_le);
    put(txn, Table::ChainMetadata, ByteView(reinterpret_cast<const std::uint8_t*>("tip_hash"), 8), hash);
    put(txn, Table::ChainMetadata, ByteView(reinterpret_cast<const std::uint8_t*>("state_root"), 10), acc);
    put(txn, Table::ChainMetadata, ByteView(reinterpret_cast<const std::uint8_t*>("note_count"), 10), count_le);
    if (mdb_txn_commit(txn) != 0) std::abort();
    ++height;
  }
  mdb_env_close(env);
}
// The same fixed iteration count gives both benchmarks equal final chain lengths, which keeps
// their averages comparable.
BENCHMARK(BM_RawPutsAndHashes1000)->Iterations(kBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorel
