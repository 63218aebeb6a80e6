// Blocks the store refuses, each leaving every table exactly as it was; conditional commits;
// replacing a height; block reads; numeric key order.
#include <gtest/gtest.h>
#include <lmdb.h>

#include "storage/chain_store.hpp"
#include "storage/merkle_tree.hpp"
#include "storage/tests/store_test_util.hpp"

namespace vantorel {
namespace {

using testing::make_block;
using testing::numbered_block;
using testing::apply_ok;
using testing::open_ok;
using testing::TempDir;
using testing::u64_bytes;
using testing::test_hash;




// Applies `block` to the store in `file` (closed before and after) and returns the error; the
// whole file must read the same afterwards.
StoreError refused_without_trace(const std::filesystem::path& file, const Block& block) {
  const auto before = testing::raw_dump(file);
  // Optional because StoreError has no default constructor, and the error must outlive the store's
  // inner scope.
  std::optional<StoreError> error;
  {
    // The store exists only in this scope: LMDB does not allow one process to hold the same file
    // open twice, so it must be closed before the second dump opens it.
    const ChainStore store = open_ok(file);
    auto r = store.apply_block(block);
    EXPECT_FALSE(r.ok());
    if (!r.ok()) error = r.error();
  }
  EXPECT_EQ(testing::raw_dump(file), before);
  // If the block was accepted, the check above has already failed the test. This substitute keeps
  // the caller's comparison running instead of reading an empty optional.
  return error.value_or(StoreError::codec("no error"));
}

// A store holding block 7 that spends nullifier N and appends two leaves.
struct ChainWithBlockSeven {
  // Must stay declared before file, whose initialiser calls dir.file().
  TempDir dir;
  std::filesystem::path file = dir.file();
  Hash32 spent = test_hash("nullifier", 700);
  ChainWithBlockSeven() {
    // Local to the constructor, so the file is closed again when a test starts and can be dumped,
    // edited or reopened.
    const ChainStore store = open_ok(file);
    apply_ok(store, make_block(7, {{spent, test_hash("commitment", 700)}, {test_hash("nullifier", 701), test_hash("commitment", 701)}}));
  }
};

TEST(ApplyBlockRefusal, SecondNullifierAlreadySpent) {
  ChainWithBlockSeven chain;
  // The first record's nullifier is fresh: the refusal comes mid-block and undoes its insert.
  const Block block = make_block(8, {{test_hash("fresh", 1), test_hash("c", 1)}, {chain.spent, test_hash("c", 2)}});
  const StoreError e = refused_without_trace(chain.file, block);
  EXPECT_EQ(e, StoreError::double_spend(7));
  EXPECT_EQ(e.fmt_display(), "Double spend detected: Nullifier already spent at height 7");
}

TEST(ApplyBlockRefusal, SameBlockTwice) {
  ChainWithBlockSeven chain;
  const ChainStore store = open_ok(chain.file);
  // Rebuilt from the same labels and numbers as the fixture's block, so both nullifiers are
  // already spent. The spent nullifiers cause the refusal, not the occupied height: a block
  // without records can be applied again at its own height.
  const Block again = make_block(7, {{chain.spent, test_hash("commitment", 700)}, {test_hash("nullifier", 701), test_hash("commitment", 701)}});
  auto r = store.apply_block(again);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), StoreError::double_spend(7));
}

TEST(ApplyBlockRefusal, NullifierRepeatedInsideOneBlock) {
  ChainWithBlockSeven chain;
  const Hash32 twice = test_hash("twice", 0);
  struct Case {
    const char* name;
    Block block;
    std::uint64_t height;  // carried by DoubleSpend
  };
  // In the second case the repeat at record two precedes the older spend at record three, yet 7 is
  // expected rather than 9. Stopping at the first collision in record order would therefore give
  // the wrong height.
  const Case cases[] = {
      {"repeat only: spent at this block's height",
       make_block(9, {{twice, test_hash("c", 1)}, {test_hash("other", 0), test_hash("c", 2)}, {twice, test_hash("c", 3)}}), 9},
      {"repeat and an earlier spend: the earlier height wins",
       make_block(9, {{twice, test_hash("c", 1)}, {twice, test_hash("c", 2)}, {chain.spent, test_hash("c", 3)}}), 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases can share one file because each refusal must leave it unchanged.
    EXPECT_EQ(refused_without_trace(chain.file, c.block), StoreError::double_spend(c.height));
  }
}

TEST(ApplyBlockRefusal, TreeFullAtTheSecondLeaf) {
  ChainWithBlockSeven chain;
  // Leaf index 2^32 - 1 is the last place in a depth-32 tree.
  testing::raw_edit(chain.file, [](MDB_txn* txn, const auto& dbi) {
    testing::raw_put(txn, dbi(Table::ChainMetadata), testing::text_key("note_count"), u64_bytes(kMaxLeafCount - 2));
  });
  // With the count set to 2^32 - 2, three records need leaves 4294967294, 4294967295 and
  // 4294967296. Only the last is out of range, but the whole block must be refused, including the
  // two leaves that would fit.
  const StoreError e = refused_without_trace(chain.file, numbered_block(8, 100, 3));
  EXPECT_EQ(e.kind(), StoreError::Kind::Storage);
  EXPECT_EQ(e.fmt_display(), "Storage error: note-commitment tree is full: no leaf index 4294967296 in a depth-32 tree");

  {
    const ChainStore store = open_ok(chain.file);
    apply_ok(store, numbered_block(8, 100, 2));  // leaves 2^32 - 2 and 2^32 - 1 fit
    // The count may equal kMaxLeafCount; it is the next leaf index, one past the last valid one,
    // that has no place.
    EXPECT_EQ(store.read_note_count().value(), kMaxLeafCount);
  }
  EXPECT_EQ(refused_without_trace(chain.file, numbered_block(9, 200, 1)).kind(), StoreError::Kind::Storage);
  {
    const ChainStore store = open_ok(chain.file);
    apply_ok(store, numbered_block(9, 200, 0));  // a block without records still fits
  }
}

TEST(ApplyBlockRefusal, DamagedNodeIsCodecNotACrash) {
  ChainWithBlockSeven chain;  // leaves 0 and 1
  // Leaf 2's level-1 sibling (1 << 56 | 0) cut to 31 bytes; the block's first leaf (2) meets it
  // after the nullifiers and its own leaf were written.
  testing::raw_edit(chain.file, [](MDB_txn* txn, const auto& dbi) {
    testing::raw_put(txn, dbi(Table::MerkleTreeNodes), u64_bytes(merkle_node_key(1, 0)), Bytes(31, 0xEE));
  });
  const StoreError e = refused_without_trace(chain.file, numbered_block(8, 100, 2));
  EXPECT_EQ(e.kind(), StoreError::Kind::Codec);
  EXPECT_EQ(e.fmt_display(), "Storage codec error: merkle_tree_nodes entry at level 1 index 0 is 31 bytes, not 32");

  const ChainStore store = open_ok(chain.file);
  auto txn = store.begin_read();
  ASSERT_TRUE(txn.ok());
  // Reading the node directly must give the same kind of error as applying a block, and shows that
  // the refused block did not overwrite the short entry.
  auto node = store.open_merkle_nodes(txn.value()).get(merkle_node_key(1, 0));
  ASSERT_FALSE(node.ok());
  EXPECT_EQ(node.error().kind(), StoreError::Kind::Codec);
}

TEST(ApplyBlockRefusal, DamagedSpentHeightIsCodec) {
  ChainWithBlockSeven chain;
  testing::raw_edit(chain.file, [&](MDB_txn* txn, const auto& dbi) {
    // The key stays in place and only its value shrinks to 3 bytes, where a height takes 8. The
    // nullifier is still found, but no height can be decoded for a DoubleSpend, so Codec is
    // expected.
    testing::raw_put(txn, dbi(Table::SpentNullifiers), chain.spent, Bytes(3, 1));
  });
  EXPECT_EQ(refused_without_trace(chain.file, make_block(8, {{chain.spent, test_hash("c", 1)}})).kind(),
            StoreError::Kind::Codec);
}

TEST(ApplyBlockIf, TipTestRunsInsideTheCommit) {
  TempDir dir;
  const ChainStore store = open_ok(dir.file());
  // Records the tip handed to each test call, so the end of the test can check both how often the
  // predicate ran and what it saw.
  std::vector<std::optional<ChainTip>> seen;
  auto expect_tip = [&](std::optional<ChainTip> wanted) {
    // Captures wanted by value because the returned predicate outlives this call; seen is shared
    // by reference.
    return [&seen, wanted](const std::optional<ChainTip>& tip) {
      seen.push_back(tip);
      return tip == wanted;
    };
  };

  const Block first = numbered_block(1, 0, 1);
  auto r = store.apply_block_if(first, expect_tip(std::nullopt));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), ApplyOutcome::Applied);
  const ChainTip tip1{1, first.header.hash()};

  // Built on "no tip", but block 1 is there now: nothing written.
  const Block stale = numbered_block(1, 50, 1);
  r = store.apply_block_if(stale, expect_tip(std::nullopt));
  ASSERT_TRUE(r.ok());
  // A moved tip is a normal outcome, not an error: ok() is true although nothing was written, so
  // callers must look at the value too.
  EXPECT_EQ(r.value(), ApplyOutcome::TipMoved);
  EXPECT_EQ(store.read_tip().value(), tip1);
  EXPECT_FALSE(store.is_nullifier_spent(stale.public_inputs[0].nullifier).value());
  EXPECT_EQ(store.read_note_count().value(), 1u);
  EXPECT_EQ(*store.read_block(1).value(), first);

  const Block second = numbered_block(2, 1, 1);
  r = store.apply_block_if(second, expect_tip(tip1));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), ApplyOutcome::Applied);
  // Three calls gave three entries: the stale attempt was shown tip1, the tip at the time of its
  // commit, not the one its caller assumed.
  EXPECT_EQ(seen, (std::vector<std::optional<ChainTip>>{std::nullopt, tip1, tip1}));

  // A passing tip test does not excuse a double spend.
  r = store.apply_block_if(numbered_block(3, 1, 1), [](const auto&) { return true; });
  ASSERT_FALSE(r.ok());
  // Records numbered from 1 repeat the nullifier of the block at height 2, hence the 2.
  EXPECT_EQ(r.error(), StoreError::double_spend(2));
}

TEST(ApplyBlock, ReplacingAHeightBelowTheTip) {
  TempDir dir;
  const ChainStore store = open_ok(dir.file());
  apply_ok(store, numbered_block(5, 0, 1));
  apply_ok(store, numbered_block(8, 1, 1));
  // Numbered from 2 so that its nullifier differs from those of records 0 and 1; otherwise the
  // store would refuse it as a double spend.
  const Block replacement = numbered_block(5, 2, 1);
  apply_ok(store, replacement);
  // The tip follows the block applied last, not the greatest height, so it drops from 8 to 5.
  EXPECT_EQ(store.read_tip().value(), (ChainTip{5, replacement.header.hash()}));
  EXPECT_EQ(*store.read_block(5).value(), replacement);
  EXPECT_TRUE(store.read_block(8).value().has_value());
  // One leaf from each of the three commits, including the block that was replaced.
  EXPECT_EQ(store.read_note_count().value(), 3u);  // nothing is rolled back
}

TEST(ReadBlock, MissingAndDamagedBlocks) {
  TempDir dir;
  const auto file = dir.file();
  const Block block = numbered_block(2, 0, 2);
  {
    const ChainStore store = open_ok(file);
    apply_ok(store, block);
    // A height without a block is a successful read holding an empty optional; only undecodable
    // bytes give an error. Zero and the largest u64 cover both ends of the key range.
    EXPECT_FALSE(store.read_block(1).value().has_value());
    EXPECT_FALSE(store.read_block(0).value().has_value());
    EXPECT_FALSE(store.read_block(~std::uint64_t{0}).value().has_value());
  }
  const Bytes wire = block.to_bytes();
  struct Case {
    std::uint64_t height;
    Bytes stored;
    const char* text;
  };
  // Each cut ends in a different part of the wire form. The public inputs of this two-record block
  // fill the 224 bytes after the first 132, so 200 bytes stop inside them and 100 stop before
  // them. 132 + 224 + 2 leaves two bytes of the proof length, and the last case lacks only the
  // final proof byte.
  const Case cases[] = {
      {3, Bytes(wire.begin(), wire.begin() + 200), "Storage codec error: Unexpected EOF while parsing public inputs"},
      {4, Bytes(wire.begin(), wire.begin() + 100), "Storage codec error: Block payload too short"},
      {5, Bytes(wire.begin(), wire.begin() + 132 + 224 + 2), "Storage codec error: Missing proof length"},
      {6, Bytes(wire.begin(), wire.end() - 1), "Storage codec error: Unexpected EOF while reading aggregate proof"},
  };
  testing::raw_edit(file, [&](MDB_txn* txn, const auto& dbi) {
    // Written straight into the table, since apply_block would only store a well-formed block.
    for (const Case& c : cases) testing::raw_put(txn, dbi(Table::BlocksByHeight), u64_bytes(c.height), c.stored);
  });
  const ChainStore store = open_ok(file);
  for (const Case& c : cases) {
    auto r = store.read_block(c.height);
    ASSERT_FALSE(r.ok()) << c.height;
    EXPECT_EQ(r.error().kind(), StoreError::Kind::Codec);
    EXPECT_EQ(r.error().fmt_display(), c.text);
  }
  // Damaged entries at other heights must not affect an intact one.
  EXPECT_EQ(*store.read_block(2).value(), block);
}

TEST(ChainStoreKeys, HeightsOrderByNumericValue) {
  TempDir dir;
  const auto file = dir.file();
  // Chosen so that byte order and numeric order differ: 256 is stored as 00 01 00..., which a
  // bytewise comparison would put before 1, stored as 01 00 00....
  const std::vector<std::uint64_t> heights = {256, 1, std::uint64_t{1} << 40, 2, 255, ~std::uint64_t{0}};
  {
    const ChainStore store = open_ok(file);
    // Blocks without records spend nothing, so they cannot collide, and the store accepts heights
    // in this jumbled order.
    for (const std::uint64_t h : heights) apply_ok(store, numbered_block(h, 0, 0));
  }
  std::vector<std::uint64_t> order;
  const auto dump = testing::raw_dump_ordered(file);
  for (const auto& [key, value] : dump.entries.at("blocks_by_height")) {
    ASSERT_EQ(key.size(), 8u);
    order.push_back(get_u64_le(key.data()));
  }
  EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 2, 255, 256, std::uint64_t{1} << 40, ~std::uint64_t{0}}));
}

}  // namespace
}  // namespace vantorel
