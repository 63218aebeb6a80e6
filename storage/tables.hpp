#pragma once
// The chain database's stored format: file name, the seven tables and the metadata keys.
// u64 keys and u64 values are 8 bytes little-endian; u64-keyed tables order by numeric value
// (they are LMDB integer-key tables, which compare 8-byte keys as native little-endian u64).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantorel {

// Default chain database file, in the working directory; LMDB keeps "<file>-lock" beside it.
inline constexpr std::string_view kDefaultChainFileName = "vantorel_node.mdb";

// In the order ChainStore::open creates them.
enum class Table : std::uint8_t {
  BlocksByHeight,   // u64 height       -> block wire form
  HeightByHash,     // 32-byte hash     -> u64 height
  SpentNullifiers,  // 32-byte nullifier -> u64 height that spent it
  NoteCommitments,  // u64 leaf index   -> 32-byte commitment
  MerkleTreeNodes,  // u64 node key     -> 32-byte node hash
  UndoJournal,      // u64 height       -> undo record bytes
  ChainMetadata,    // text key         -> fixed-width bytes
};
inline constexpr std::size_t kTableCount = 7;

inline constexpr std::array<std::string_view, kTableCount> kTableNames = {
    "blocks_by_height", "height_by_hash", "spent_nullifiers", "note_commitments",
    "merkle_tree_nodes", "undo_journal", "chain_metadata",
};

constexpr std::string_view table_name(Table t) { return kTableNames[static_cast<std::size_t>(t)]; }

constexpr bool table_has_u64_keys(Table t) {
  return t == Table::BlocksByHeight || t == Table::NoteCommitments || t == Table::MerkleTreeNodes ||
         t == Table::UndoJournal;
}

// chain_metadata keys and the width of their values.
namespace meta {
inline constexpr std::string_view kTipHeight = "tip_height";  // 8: u64 LE; absent = no block yet
inline constexpr std::string_view kTipHash = "tip_hash";      // 32; absent = no block yet
inline constexpr std::string_view kStateRoot = "state_root";  // 32; absent = empty-tree root
inline constexpr std::string_view kNoteCount = "note_count";  // 8: u64 LE; absent = 0
}  // namespace meta

}  // namespace vantorel
