#pragma once
// Full blocks for peer-network tests and the catch-up tool: each carries MAX_BLOCK_TXS records
// with fresh nullifiers and an assembler-sized aggregate proof, chained by previous_hash, so its
// wire form is about 262 KB and its P2P JSON about 1 MB.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "daemon/assembler.hpp"
#include "protocol/block.hpp"
#include "protocol/tagged_hash.hpp"
#include "storage/chain_store.hpp"

namespace vantorel::testing {

inline Hash32 full_chain_value(std::string_view label, std::uint64_t n) {
  const auto le = u64_le(n);
  return tagged_hash("TEST_FULL_CHAIN", {ByteView(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()), le});
}

// Block `height` of the chain; its records are numbered from (height - 1) * MAX_BLOCK_TXS.
inline Block full_block(std::uint64_t height, const Hash32& previous_hash) {
  Block b;
  b.header.previous_hash = previous_hash;
  b.header.height = height;
  b.header.timestamp = 1'700'000'000 + height;
  b.header.transactions_count = static_cast<std::uint32_t>(daemon::MAX_BLOCK_TXS);
  b.header.difficulty_bits = daemon::ASSEMBLED_DIFFICULTY_BITS;
  const std::uint64_t first = (height - 1) * daemon::MAX_BLOCK_TXS;
  for (std::uint64_t i = first; i < first + daemon::MAX_BLOCK_TXS; ++i) {
    PublicInputs p;
    p.anchor = full_chain_value("anchor", height);
    p.nullifier = full_chain_value("nullifier", i);
    p.output_commitment = full_chain_value("commitment", i);
    p.fee = 10 + i % 7;
    b.public_inputs.push_back(p);
  }
  b.aggregate_proof.assign(daemon::AGGREGATE_PROOF_LEN, daemon::AGGREGATE_PROOF_FILL);
  b.header.aggregate_proof_hash = blake3_plain(b.aggregate_proof);
  return b;
}

// Blocks 1..count, chained.
inline std::vector<Block> full_chain(std::uint64_t count) {
  std::vector<Block> blocks;
  Hash32 previous{};
  for (std::uint64_t h = 1; h <= count; ++h) {
    blocks.push_back(full_block(h, previous));
    previous = blocks.back().header.hash();
  }
  return blocks;
}

// Creates the store at `file` (closed again on return) holding blocks 1..count.
inline void write_full_chain(const std::filesystem::path& file, std::uint64_t count) {
  auto opened = ChainStore::open(file);
  if (!opened.ok()) throw std::runtime_error(opened.error().fmt_debug());
  const ChainStore store = std::move(opened).value();
  for (const Block& b : full_chain(count)) {
    const auto applied = store.apply_block(b);
    if (!applied.ok()) throw std::runtime_error(applied.error().fmt_debug());
  }
}

}  // namespace vantorel::testing
