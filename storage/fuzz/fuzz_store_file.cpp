// A small real chain file with bytes overwritten where the input says, opened and read as the
// daemon and the wallet read it: opening refuses it or every read returns (a value or a store
// error); nothing crashes, and a stored block header that reads back is one that was committed.
//
// Input: patches, each 2 bytes of page number (taken modulo the file's pages), 2 bytes of offset
// in the page (modulo the page size), 1 byte of length (1 to 64), then that many bytes to write.
#include <lmdb.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "protocol/tagged_hash.hpp"
#include "storage/chain_store.hpp"
#include "storage/merkle_tree.hpp"

namespace {

using namespace vantorel;

constexpr std::size_t kPage = 4096;
constexpr std::uint64_t kBlocks = 4;

Hash32 value(std::string_view label, std::uint64_t n) {
  const auto le = u64_le(n);
  return tagged_hash("FUZZ_VALUE", {ByteView(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()), le});
}

// Blocks with enough records for branch pages in the tree tables and proofs long enough for
// overflow pages.
Block make_block(std::uint64_t height) {
  Block b;
  b.header.height = height;
  b.header.timestamp = 1'700'000'000 + height;
  b.header.transactions_count = 40;
  for (std::uint64_t i = 0; i < 40; ++i) {
    PublicInputs p;
    p.anchor = value("anchor", height);
    p.nullifier = value("nullifier", height * 1000 + i);
    p.output_commitment = value("commitment", height * 1000 + i);
    p.fee = 10;
    b.public_inputs.push_back(p);
  }
  b.aggregate_proof.assign(6000 + height, static_cast<std::uint8_t>(height));
  b.header.aggregate_proof_hash = blake3_plain(b.aggregate_proof);
  return b;
}

struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path file;
  std::vector<Block> blocks;
  Bytes image;  // the compacted store: every page after the meta pages is in use

  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantorel_fuzz_store_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    file = dir / "damaged.mdb";
    const auto written = dir / "written.mdb";
    {
      auto store = ChainStore::open(written);
      if (!store.ok()) std::abort();
      for (std::uint64_t h = 1; h <= kBlocks; ++h) {
        blocks.push_back(make_block(h));
        if (!store.value().apply_block(blocks.back()).ok()) std::abort();
      }
    }
    const auto compact = dir / "compact.mdb";
    MDB_env* env = nullptr;
    if (mdb_env_create(&env) != 0 || mdb_env_set_maxdbs(env, kTableCount) != 0 ||
        mdb_env_open(env, written.c_str(), MDB_NOSUBDIR | MDB_RDONLY, 0644) != 0 ||
        mdb_env_copy2(env, compact.c_str(), MDB_CP_COMPACT) != 0) {
      std::abort();
    }
    mdb_env_close(env);
    std::ifstream in(compact, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  Bytes bytes = f.image;
  const std::size_t pages = bytes.size() / kPage;
  for (std::size_t at = 0; at + 5 <= size;) {
    const std::size_t page = (data[at] | (data[at + 1] << 8)) % pages;
    const std::size_t offset = (data[at + 2] | (data[at + 3] << 8)) % kPage;
    const std::size_t len = std::min<std::size_t>(data[at + 4] % 64 + 1, size - at - 5);
    at += 5;
    const std::size_t start = page * kPage + offset;
    const std::size_t n = std::min(len, bytes.size() - start);
    std::copy(data + at, data + at + n, bytes.begin() + static_cast<std::ptrdiff_t>(start));
    at += len;
  }
  {
    std::ofstream out(f.file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  auto opened = ChainStore::open(f.file);
  if (!opened.ok()) return 0;
  const ChainStore& store = opened.value();
  (void)store.read_tip();
  (void)store.read_state_root();
  (void)store.read_note_count();
  (void)store.is_nullifier_spent(value("nullifier", 2000));
  for (std::uint64_t h = 0; h <= kBlocks + 1; ++h) {
    const auto block = store.read_block(h);
    // A header that reads back is one that was committed (damage that only moves entries between
    // keys is not detected).
    if (block.ok() && block.value() &&
        std::none_of(f.blocks.begin(), f.blocks.end(), [&](const Block& b) { return b.header == block.value()->header; })) {
      std::abort();
    }
  }
  if (auto txn = store.begin_read(); txn.ok()) {
    const MerkleNodeTable nodes = store.open_merkle_nodes(txn.value());
    (void)nodes.walk_leaves(0, ~std::uint64_t{0}, [](std::uint64_t, const Hash32*) { return true; });
    (void)nodes.get_or_empty(merkle_node_key(32, 0));
  }
  return 0;
}
