// Block commits: effects on every table, the undo record's bytes, the note-commitment tree,
// refusals that leave the store untouched, conditional commits and block reads.
#include <gtest/gtest.h>
#include <lmdb.h>

#include <set>

#include "storage/chain_store.hpp"
#include "storage/merkle_tree.hpp"
#include "storage/tests/store_test_util.hpp"

namespace vantorel {
namespace {

using testing::numbered_block;
using testing::apply_ok;
using testing::open_ok;
using testing::TempDir;
using testing::u64_bytes;
using testing::test_hash;



Bytes hash_bytes(const Hash32& h) { return Bytes(h.begin(), h.end()); }

// The undo record, read back field by field from the documented offsets.
struct ParsedUndo {
  std::uint64_t height = 0;
  Hash32 block_hash{};
  // With no previous tip, this is 0 and the hash below is all zero.
  std::uint64_t prev_tip_height = 0;
  Hash32 prev_tip_hash{};
  Hash32 prev_state_root{};
  std::uint64_t prev_note_count = 0;
  std::vector<Hash32> nullifiers;
  std::uint64_t first_leaf_index = 0;
  std::uint64_t leaves_added = 0;
  // In block-wide order as recorded; an entry without a value is a node that did not exist before
  // the block.
  std::vector<PriorNode> prior_nodes;
};

// Reads the record front to back with one cursor, at, so the order of the calls below is the
// format. Each reader checks the remaining length before it advances, and a malformed record
// throws, which ends the test instead of comparing half-filled fields.
ParsedUndo parse_undo(const Bytes& b) {
  ParsedUndo u;
  std::size_t at = 0;
  auto need = [&](std::size_t n) {
    if (at + n > b.size()) throw std::runtime_error("undo record cut short at " + std::to_string(at));
  };
  auto u64 = [&] {
    need(8);
    at += 8;
    // The cursor has already moved past the field, hence the step back by 8.
    return get_u64_le(b.data() + at - 8);
  };
  auto u32 = [&] {
    need(4);
    at += 4;
    return get_u32_le(b.data() + at - 4);
  };
  auto hash = [&] {
    need(32);
    Hash32 h{};
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at), 32, h.begin());
    at += 32;
    return h;
  };
  need(4);
  if (!std::equal(b.begin(), b.begin() + 4, "VRUN")) throw std::runtime_error("bad magic");
  at = 4;
  u.height = u64();
  u.block_hash = hash();
  u.prev_tip_height = u64();
  u.prev_tip_hash = hash();
  u.prev_state_root = hash();
  u.prev_note_count = u64();
  // The count is read once, in the loop's initialiser, and the hashes follow it directly.
  for (std::uint32_t c = u32(); c > 0; --c) u.nullifiers.push_back(hash());
  u.first_leaf_index = u64();
  u.leaves_added = u64();
  for (std::uint32_t m = u32(); m > 0; --m) {
    PriorNode node;
    node.key = u64();
    need(1);
    // A 0 byte ends the entry after 9 bytes; a 1 is followed by the 32-byte old value, making 41.
    const std::uint8_t present = b[at++];
    if (present > 1) throw std::runtime_error("bad presence byte");
    if (present) node.value = hash();
    u.prior_nodes.push_back(node);
  }
  // Leftover bytes would mean that the writer and this parser disagree about the layout.
  if (at != b.size()) throw std::runtime_error("trailing bytes in undo record");
  return u;
}

Bytes stored_value(const testing::FileDump& dump, const std::string& table, const Bytes& key) {
  const auto& t = dump.at(table);
  const auto it = t.find(key);
  // A missing key gives empty bytes, so comparing with a non-empty expected value fails cleanly.
  // An unknown table name throws in at() above.
  return it == t.end() ? Bytes{} : it->second;
}

// The keys of every node on the paths of leaves [first, first + count).
std::set<std::uint64_t> path_keys(std::uint64_t first, std::uint64_t count) {
  std::set<std::uint64_t> keys;
  for (std::uint64_t x = first; x < first + count; ++x) {
    // The bound is inclusive, so the root's key is part of each path. The set merges shared
    // ancestors: leaves 0 and 1 have 2 keys at level 0 and one at each of the 32 levels above, 34
    // in all.
    for (unsigned l = 0; l <= MERKLE_DEPTH; ++l) keys.insert(merkle_node_key(l, x >> l));
  }
  return keys;
}

// Gives the leaves in tree order, provided the blocks are passed in the order they were applied.
std::vector<Hash32> commitments_of(const std::vector<Block>& blocks) {
  std::vector<Hash32> out;
  for (const Block& b : blocks) {
    for (const PublicInputs& p : b.public_inputs) out.push_back(p.output_commitment);
  }
  return out;
}

TEST(ApplyBlock, FirstBlockOnAFreshStore) {
  TempDir dir;
  const auto file = dir.file();
  const Block block = numbered_block(1, 0, 2);
  const Hash32 hash = block.header.hash();
  const Hash32 empty_root = merkle_zero_hashes()[MERKLE_DEPTH];
  {
    const ChainStore store = open_ok(file);
    apply_ok(store, block);
    EXPECT_EQ(store.read_tip().value(), (ChainTip{1, hash}));
    EXPECT_EQ(store.read_note_count().value(), 2u);
    EXPECT_EQ(store.read_state_root().value(), testing::reference_root(commitments_of({block})));
    EXPECT_TRUE(store.is_nullifier_spent(block.public_inputs[1].nullifier).value());
  }
  // Dumped only after the store's scope has ended, so the file is not open twice.
  const auto dump = testing::raw_dump(file);
  EXPECT_EQ(stored_value(dump, "blocks_by_height", u64_bytes(1)), block.to_bytes());
  EXPECT_EQ(stored_value(dump, "height_by_hash", hash_bytes(hash)), u64_bytes(1));
  for (const PublicInputs& p : block.public_inputs) {
    EXPECT_EQ(stored_value(dump, "spent_nullifiers", hash_bytes(p.nullifier)), u64_bytes(1));
  }
  EXPECT_EQ(stored_value(dump, "note_commitments", u64_bytes(0)), hash_bytes(block.public_inputs[0].output_commitment));
  EXPECT_EQ(stored_value(dump, "note_commitments", u64_bytes(1)), hash_bytes(block.public_inputs[1].output_commitment));

  // A node without an old value takes 9 bytes, an 8-byte key and a presence byte, so the size is
  // 148 + 64 + 306 = 518.
  const Bytes undo_bytes = stored_value(dump, "undo_journal", u64_bytes(1));
  // 148 fixed bytes, 2 nullifiers, 34 nodes that had no value (leaves 0 and 1, then 32 parents).
  EXPECT_EQ(undo_bytes.size(), 148u + 2 * 32 + 34 * 9);
  const ParsedUndo undo = parse_undo(undo_bytes);
  EXPECT_EQ(undo.height, 1u);
  EXPECT_EQ(undo.block_hash, hash);
  EXPECT_EQ(undo.prev_tip_height, 0u);
  EXPECT_EQ(undo.prev_tip_hash, Hash32{});
  // An empty tree is recorded by its real root, not by zeros as the missing tip is.
  EXPECT_EQ(undo.prev_state_root, empty_root);
  EXPECT_EQ(undo.prev_note_count, 0u);
  EXPECT_EQ(undo.nullifiers, (std::vector<Hash32>{block.public_inputs[0].nullifier, block.public_inputs[1].nullifier}));
  EXPECT_EQ(undo.first_leaf_index, 0u);
  EXPECT_EQ(undo.leaves_added, 2u);
  std::set<std::uint64_t> keys;
  for (const PriorNode& n : undo.prior_nodes) {
    EXPECT_FALSE(n.value.has_value());
    EXPECT_TRUE(keys.insert(n.key).second) << "key listed twice";
  }
  EXPECT_EQ(keys, path_keys(0, 2));

  const auto& metadata = dump.at("chain_metadata");
  // The first commit writes all four keys: tip height, tip hash, state root and note count.
  EXPECT_EQ(metadata.size(), 4u);
  EXPECT_EQ(stored_value(dump, "chain_metadata", Bytes{'t', 'i', 'p', '_', 'h', 'e', 'i', 'g', 'h', 't'}), u64_bytes(1));
  EXPECT_EQ(stored_value(dump, "chain_metadata", Bytes{'t', 'i', 'p', '_', 'h', 'a', 's', 'h'}), hash_bytes(hash));
}

TEST(ApplyBlock, EmptyBlockMovesOnlyTheTip) {
  TempDir dir;
  const auto file = dir.file();
  const Block empty_block = numbered_block(3, 0, 0);
  const Hash32 empty_root = merkle_zero_hashes()[MERKLE_DEPTH];
  {
    const ChainStore store = open_ok(file);
    apply_ok(store, empty_block);
    EXPECT_EQ(store.read_tip().value(), (ChainTip{3, empty_block.header.hash()}));
    // The root is the empty tree's although no node is stored, as the dump below confirms.
    EXPECT_EQ(store.read_state_root().value(), empty_root);
    EXPECT_EQ(store.read_note_count().value(), 0u);
  }
  const auto first = testing::raw_dump(file);
  EXPECT_TRUE(first.at("merkle_tree_nodes").empty());
  EXPECT_TRUE(first.at("spent_nullifiers").empty());
  const Bytes undo = stored_value(first, "undo_journal", u64_bytes(3));
  // Only the fixed part remains: 4 bytes of magic, five u64 fields (40), three hashes (96) and two
  // u32 counts (8) make 148.
  ASSERT_EQ(undo.size(), 148u);
  // The whole record: magic, height, hash, previous tip (none), previous root, counts.
  Bytes expected = {'V', 'R', 'U', 'N'};
  auto append = [&expected](const Bytes& b) { expected.insert(expected.end(), b.begin(), b.end()); };
  append(u64_bytes(3));
  append(hash_bytes(empty_block.header.hash()));
  append(u64_bytes(0));
  append(Bytes(32, 0));
  append(hash_bytes(empty_root));
  append(u64_bytes(0));
  append(Bytes{0, 0, 0, 0});
  append(u64_bytes(0));
  append(u64_bytes(0));
  append(Bytes{0, 0, 0, 0});
  EXPECT_EQ(undo, expected);

  // The same empty block again: accepted, and it rewrites the same entries.
  {
    const ChainStore store = open_ok(file);
    apply_ok(store, empty_block);
  }
  auto second = testing::raw_dump(file);
  // Its undo record now names the block itself as the previous tip; everything else is equal.
  const ParsedUndo again = parse_undo(stored_value(second, "undo_journal", u64_bytes(3)));
  EXPECT_EQ(again.prev_tip_height, 3u);
  EXPECT_EQ(again.prev_tip_hash, empty_block.header.hash());
  // Puts the first undo table in place of the second, the one expected difference, so that a
  // single comparison covers the rest of the file.
  second.at("undo_journal") = first.at("undo_journal");
  EXPECT_EQ(second, first);
}

TEST(ApplyBlock, TreePathsOfTheFirstLeaves) {
  TempDir dir;
  const ChainStore store = open_ok(dir.file());
  const auto empty = merkle_zero_hashes();
  const Hash32 c0 = test_hash("commitment", 0), c1 = test_hash("commitment", 1), c2 = test_hash("commitment", 2);

  auto node = [&](unsigned level, std::uint64_t index) {
    // Opens a new read transaction on each call, so it sees the latest commit; one opened earlier
    // would keep showing the older tree.
    auto txn = store.begin_read();
    EXPECT_TRUE(txn.ok());
    auto v = store.open_merkle_nodes(txn.value()).get(merkle_node_key(level, index));
    EXPECT_TRUE(v.ok());
    return v.value();
  };

  // Leaf 0: written at keys 0, 1 << 56, ..., 32 << 56, with c always on the left.
  apply_ok(store, numbered_block(1, 0, 1));
  Hash32 cur = c0;
  for (unsigned l = 0; l <= MERKLE_DEPTH; ++l) {
    EXPECT_EQ(node(l, 0), cur) << l;
    // Entry l is the root of an empty subtree of height l, the right sibling at that level. The
    // guard stops at the top: one more hash would leave cur past the root that is compared below.
    if (l < MERKLE_DEPTH) cur = merkle_node_hash(cur, empty[l]);
  }
  EXPECT_EQ(merkle_node_key(MERKLE_DEPTH, 0), 0x2000000000000000ULL);
  EXPECT_EQ(store.read_state_root().value(), cur);

  // Leaf 1: its sibling is leaf 0.
  apply_ok(store, numbered_block(2, 1, 1));
  EXPECT_EQ(node(0, 1), c1);
  // Leaf 1 is odd and so a right child: c0 goes first in the hash.
  EXPECT_EQ(node(1, 0), merkle_node_hash(c0, c1));

  // Leaf 2: level-0 sibling (key 3) absent, level-1 sibling (1 << 56 | 0) present.
  apply_ok(store, numbered_block(3, 2, 1));
  EXPECT_FALSE(node(0, 3).has_value());
  const Hash32 l1 = merkle_node_hash(c2, empty[0]);
  // Leaf 2 has index 2 >> 1 = 1 at level 1 and 2 >> 2 = 0 at level 2, where it joins the pair of
  // leaves 0 and 1 from the right.
  EXPECT_EQ(node(1, 1), l1);
  EXPECT_EQ(node(2, 0), merkle_node_hash(merkle_node_hash(c0, c1), l1));
  EXPECT_EQ(store.read_state_root().value(), testing::reference_root({c0, c1, c2}));
}

TEST(ApplyBlock, RootMatchesEveryLeafsStoredPath) {
  TempDir dir;
  const ChainStore store = open_ok(dir.file());
  std::vector<Block> blocks;
  std::uint64_t next = 0, height = 1;
  // The leaf count runs 1, 6, 6, 19, 37, 39, so blocks start at odd and even indexes, several
  // cross a power of two, and one adds nothing.
  for (const std::size_t size : {1u, 5u, 0u, 13u, 18u, 2u}) {
    blocks.push_back(numbered_block(height++, next, size));
    // Carries the record numbers on from block to block, so no nullifier repeats.
    next += size;
    apply_ok(store, blocks.back());
    const std::vector<Hash32> leaves = commitments_of(blocks);
    const Hash32 root = store.read_state_root().value();
    ASSERT_EQ(root, testing::reference_root(leaves));
    ASSERT_EQ(store.read_note_count().value(), leaves.size());

    // Every leaf folds to the root along its 32 stored siblings (absent = empty subtree).
    auto txn = store.begin_read();
    ASSERT_TRUE(txn.ok());
    // One transaction serves all paths of this round, so every sibling comes from the same commit.
    const MerkleNodeTable nodes = store.open_merkle_nodes(txn.value());
    for (std::uint64_t x = 0; x < leaves.size(); ++x) {
      MerklePath path{};
      // Flipping the lowest bit of the key gives the sibling and leaves the level in the top byte
      // alone: for leaf 5, index 4 at level 0 and index 3 at level 1.
      for (unsigned l = 0; l < MERKLE_DEPTH; ++l) path[l] = nodes.get_or_empty(merkle_node_key(l, x >> l) ^ 1).value();
      EXPECT_EQ(merkle_fold(leaves[x], path, x), root) << "leaf " << x;
    }
  }
}

TEST(ApplyBlock, PriorNodesHoldTheValuesFromBeforeTheBlock) {
  TempDir dir;
  const auto file = dir.file();
  std::map<std::uint64_t, std::optional<Hash32>> expected;
  {
    const ChainStore store = open_ok(file);
    apply_ok(store, numbered_block(1, 0, 3));
    auto before = store.begin_read();  // a snapshot that the next commit does not change
    ASSERT_TRUE(before.ok());
    const MerkleNodeTable old_nodes = store.open_merkle_nodes(before.value());
    const Hash32 old_root = store.read_state_root().value();

    apply_ok(store, numbered_block(2, 3, 2));  // leaves 3 and 4 in one block
    EXPECT_NE(store.read_state_root().value(), old_root);
    // The old transaction still sees the old top node after the commit, which shows that the
    // values gathered next really are from before the block.
    EXPECT_EQ(old_nodes.get(merkle_node_key(MERKLE_DEPTH, 0)).value(), old_root);
    // The keys come from the leaf indexes and the values from the snapshot, so the expectation
    // does not depend on the undo record under test.
    for (const std::uint64_t key : path_keys(3, 2)) expected[key] = old_nodes.get(key).value();
  }
  // Leaves 3, 4; level 1: 1, 2; level 2: 0, 1; levels 3-32: index 0 shared by both paths.
  ASSERT_EQ(expected.size(), 2u + 2 + 2 + 30);
  std::size_t had_value = 0;
  for (const auto& entry : expected) had_value += entry.second.has_value();
  EXPECT_EQ(had_value, 1u + 1 + 30);  // (1,1), (2,0) and the upper nodes existed before

  const ParsedUndo undo = parse_undo(stored_value(testing::raw_dump(file), "undo_journal", u64_bytes(2)));
  EXPECT_EQ(undo.first_leaf_index, 3u);
  EXPECT_EQ(undo.prev_note_count, 3u);
  EXPECT_EQ(undo.leaves_added, 2u);
  std::map<std::uint64_t, std::optional<Hash32>> recorded;
  // A key may appear only once even though both leaves rewrite the upper nodes: a second entry
  // could hold a value produced within the block.
  for (const PriorNode& n : undo.prior_nodes) EXPECT_TRUE(recorded.emplace(n.key, n.value).second) << "key twice";
  // Compares keys and values together, so a missing node, an extra node or a wrong old value each
  // fails.
  EXPECT_EQ(recorded, expected);
}

}  // namespace
}  // namespace vantorel
