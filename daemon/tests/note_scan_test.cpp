// The note scan routes in process over a real store: figures and echo of the scan route; the
// fuzzy scan's clamp, leaf-order matches, empty and damaged leaves, decoys and padding, its
// store failures, and the array body.
#include "daemon/server/note_scan_routes.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "protocol/hex.hpp"
#include "protocol/tagged_hash.hpp"
#include "storage/merkle_tree.hpp"
#include "storage/tests/store_test_util.hpp"

namespace vantorel::daemon::server {
namespace {

using testing::raw_edit;
using testing::raw_put;
using testing::u64_bytes;

// Decoy d carries leaf index kMax - d, so decoys count down from here while stored leaves count up
// from 0.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The first two bytes are overwritten because they alone decide the bucket; the other thirty still
// come from n, so two commitments in the same bucket stay distinguishable.
Hash32 starting_with(std::uint8_t b0, std::uint8_t b1, std::uint64_t n) {
  Hash32 h = testing::test_hash("scan", n);
  h[0] = b0;
  h[1] = b1;
  return h;
}

// state_ is empty until build() or build_empty_leaves() has run, and scan() dereferences it
// unchecked, so each test builds its store first.
class NoteScan : public ::testing::Test {
 protected:
  // Commits one block per list of commitments, then (optionally) edits the closed file.
  void build(const std::vector<std::vector<Hash32>>& blocks,
             const std::function<void(MDB_txn*, const std::function<MDB_dbi(Table)>&)>& edit = {}) {
    {
      // The enclosing braces close this store before the file is edited and opened again; LMDB
      // does not allow one process to have the same environment open twice.
      const ChainStore store = testing::open_ok(dir_.file());
      std::uint64_t n = 0;
      for (std::size_t b = 0; b < blocks.size(); ++b) {
        std::vector<std::pair<Hash32, Hash32>> records;
        // n runs on across blocks, so no nullifier repeats. Restarting it per block would make the
        // second block spend the first one's nullifiers again.
        for (const Hash32& c : blocks[b]) records.emplace_back(testing::test_hash("nullifier", n++), c);
        testing::apply_ok(store, testing::make_block(b + 1, records));
      }
    }
    if (edit) raw_edit(dir_.file(), edit);
    state_.emplace(NodeState{testing::open_ok(dir_.file()), std::make_shared<Mempool>(10),
                             EventSender(EVENT_CHANNEL_CAPACITY)});
  }

  // A store whose note count says `count` while no leaf is stored: every leaf is 32 zero bytes.
  void build_empty_leaves(std::uint64_t count) {
    build({}, [&](MDB_txn* txn, const auto& dbi) {
      raw_put(txn, dbi(Table::ChainMetadata), testing::text_key("note_count"), u64_bytes(count));
    });
  }

  // For successful replies only: the EXPECT does not stop the test, and std::get throws if the
  // handler returned an RpcError. Tests of failures call the handler directly.
  std::vector<FuzzySyncEntry> scan(std::uint16_t bucket, std::uint64_t start, std::uint64_t max) {
    auto r = fuzzy_scan_handler(*state_, FuzzySyncQuery{bucket, start, max});
    EXPECT_TRUE(std::holds_alternative<std::vector<FuzzySyncEntry>>(r));
    return std::get<std::vector<FuzzySyncEntry>>(r);
  }

  // Declared before state_, so that on destruction the open store goes first and the directory
  // after it.
  testing::TempDir dir_;
  std::optional<NodeState> state_;
};

// Entries [from, to) of a reply are the decoys 0, 1, ... of the bucket, written out here from
// their definition.
void expect_decoys(const std::vector<FuzzySyncEntry>& entries, std::size_t from, std::uint16_t bucket) {
  // Runs to the end of the reply, so a real match or any other entry after `from` fails. With
  // `from` at or past the end nothing is checked, which is why the size needs its own assertion.
  for (std::size_t k = from; k < entries.size(); ++k) {
    const std::uint64_t d = k - from;
    Bytes input(tags::kDecoyNote.begin(), tags::kDecoyNote.end());
    // The bucket goes in high byte first, unlike d below, which is little-endian: bucket 4660
    // (0x1234) adds 0x12, then 0x34.
    input.push_back(static_cast<std::uint8_t>(bucket >> 8));
    input.push_back(static_cast<std::uint8_t>(bucket));
    const auto le = u64_le(d);
    input.insert(input.end(), le.begin(), le.end());
    // 2 bucket bytes and 8 bytes of d leave 18 for the tag.
    ASSERT_EQ(input.size(), 28u);
    EXPECT_EQ(entries[k].leaf_index, kMax - d) << k;
    EXPECT_EQ(entries[k].commitment, blake3_plain(input)) << k;
  }
}

TEST_F(NoteScan, ScanEchoesAnyAddressWithTheChainFigures) {
  build({{starting_with(1, 2, 0), starting_with(3, 4, 1)}});
  for (const std::string address : {"", "anything at all", "\"quoted\"\n"}) {
    const auto r = note_scan_handler(*state_, NoteScanRequest{address});
    const auto& reply = std::get<NoteScanResponse>(r);
    EXPECT_EQ(reply.address, address);
    EXPECT_EQ(reply.total_notes_in_state, 2u);
    EXPECT_EQ(reply.current_state_root, hex::encode(state_->store.read_state_root().value()));
  }
  // The typed replies above hold the address raw; escaping happens only on encoding, so the quote
  // gains its backslash here.
  EXPECT_EQ(json::encode(std::get<NoteScanResponse>(note_scan_handler(*state_, NoteScanRequest{"a\"b"})),
                         kNoteScanResponse),
            "{\"address\":\"a\\\"b\",\"total_notes_in_state\":2,\"current_state_root\":\"" +
                hex::encode(state_->store.read_state_root().value()) + "\"}");
}

TEST_F(NoteScan, BucketMatchesTheFirstTwoBytesBigEndianInLeafOrder) {
  const std::vector<Hash32> first = {starting_with(0x12, 0x34, 0), starting_with(0x34, 0x12, 1),
                                     starting_with(0x12, 0x35, 2)};
  const std::vector<Hash32> second = {starting_with(0x12, 0x34, 3), starting_with(0x00, 0x00, 4)};
  build({first, second});
  // 4660 is 0x1234. Leaf 1 (0x34, 0x12) would match if the bytes were read little-endian, and leaf
  // 2 differs in the low byte only. A maximum of 0 is raised to 16, so two matches are followed by
  // 14 decoys.
  const auto entries = scan(4660, 0, 0);
  ASSERT_EQ(entries.size(), 16u);
  EXPECT_EQ(entries[0], (FuzzySyncEntry{0, first[0]}));
  // Leaf indices continue across blocks: the first block holds leaves 0 to 2, so the second one
  // starts at 3.
  EXPECT_EQ(entries[1], (FuzzySyncEntry{3, second[0]}));
  expect_decoys(entries, 2, 4660);
  // From leaf 1 on, leaf 0 is not examined.
  const auto later = scan(4660, 1, 16);
  EXPECT_EQ(later[0], (FuzzySyncEntry{3, second[0]}));
  expect_decoys(later, 1, 4660);
}

TEST_F(NoteScan, StartAtOrAboveTheNoteCountGivesSixteenDecoys) {
  build({{starting_with(0xFF, 0xFF, 0)}});
  // With one note stored, 1 is the first start past the end; kMax would expose a range computation
  // that wraps around.
  for (const std::uint64_t start : {std::uint64_t{1}, std::uint64_t{500}, kMax}) {
    const auto entries = scan(65535, start, 16);
    ASSERT_EQ(entries.size(), 16u);
    EXPECT_EQ(entries.back().leaf_index, kMax - 15);
    expect_decoys(entries, 0, 65535);
  }
  const auto found = scan(65535, 0, 16);
  EXPECT_EQ(found[0].leaf_index, 0u);
  // Decoys depend only on the bucket and d.
  EXPECT_EQ(scan(7, 0, 16), scan(7, 99, 1000));
}

TEST_F(NoteScan, LimitClampAndPadding) {
  // Leaves that are not stored count as 32 zero bytes: every one matches bucket 0.
  build_empty_leaves(3000);
  struct Case {
    std::uint64_t note_count_used;  // leaves scanned from: 3000 - this
    std::uint64_t max_results;
    std::size_t matches, total;
  };
  // The maximum is clamped to 16..1000 and the reply padded to a multiple of 16: 17 matches become
  // 32 entries, and 5000 is cut to 1000 matches, padded to 1008. In the second row the leaves run
  // out first: starting at 2983 leaves 17.
  const Case cases[] = {
      {3000, 0, 16, 16}, {3000, 16, 16, 16}, {3000, 17, 17, 32}, {3000, 5000, 1000, 1008},
      {17, 1000, 17, 32}, {16, 1000, 16, 16}, {1, 1000, 1, 16},
  };
  for (const Case& c : cases) {
    const auto entries = scan(0, 3000 - c.note_count_used, c.max_results);
    ASSERT_EQ(entries.size(), c.total) << c.max_results << " " << c.note_count_used;
    for (std::size_t k = 0; k < c.matches; ++k) {
      EXPECT_EQ(entries[k], (FuzzySyncEntry{3000 - c.note_count_used + k, Hash32{}}));
    }
    expect_decoys(entries, c.matches, 0);
  }
  // Zero leaves match bucket 0 only.
  const auto none = scan(1, 0, 1000);
  ASSERT_EQ(none.size(), 16u);
  expect_decoys(none, 0, 1);
}

TEST_F(NoteScan, MissingLeafIsZeroAndDamagedLeafIsSkipped) {
  // Leaf 1 starts as bucket 1, so it can appear in the bucket 0 scan only by being read as zeros.
  // Leaf 2 would have matched if intact, and leaf 3 shows that the scan continues past the damage.
  const std::vector<Hash32> leaves = {starting_with(0, 0, 0), starting_with(0, 1, 1), starting_with(0, 0, 2),
                                      starting_with(0, 0, 3)};
  build({leaves}, [](MDB_txn* txn, const auto& dbi) {
    testing::raw_del(txn, dbi(Table::MerkleTreeNodes), u64_bytes(merkle_node_key(0, 1)));  // missing: zeros
    raw_put(txn, dbi(Table::MerkleTreeNodes), u64_bytes(merkle_node_key(0, 2)), Bytes(31, 0));  // damaged
  });
  const auto entries = scan(0, 0, 16);
  ASSERT_EQ(entries.size(), 16u);
  EXPECT_EQ(entries[0], (FuzzySyncEntry{0, leaves[0]}));
  EXPECT_EQ(entries[1], (FuzzySyncEntry{1, Hash32{}}));
  EXPECT_EQ(entries[2], (FuzzySyncEntry{3, leaves[3]}));
  expect_decoys(entries, 3, 0);
}

TEST_F(NoteScan, StoreFailures) {
  // A note count of the wrong width: both routes answer 500 with the store's text.
  build({{starting_with(1, 1, 0)}}, [](MDB_txn* txn, const auto& dbi) {
    raw_put(txn, dbi(Table::ChainMetadata), testing::text_key("note_count"), Bytes(7, 0));
  });
  const std::string text = "Storage codec error: chain_metadata value \"note_count\" is 7 bytes, expected 8";
  EXPECT_EQ(std::get<RpcError>(fuzzy_scan_handler(*state_, FuzzySyncQuery{0, 0, 16})), (RpcError{500, text}));
  EXPECT_EQ(std::get<RpcError>(note_scan_handler(*state_, NoteScanRequest{"x"})), (RpcError{500, text}));
}

TEST_F(NoteScan, NoReadTransactionAnswers500WithTheStoreText) {
  build_empty_leaves(40);
  std::vector<ReadTxn> held;  // every reader slot of the database taken
  for (;;) {
    auto txn = state_->store.begin_read();
    if (!txn.ok()) break;
    held.push_back(std::move(txn).value());
    // Bounds the loop in case begin_read() never fails.
    ASSERT_LT(held.size(), 100'000u);
  }
  const auto failed = fuzzy_scan_handler(*state_, FuzzySyncQuery{0, 0, 16});
  ASSERT_TRUE(std::holds_alternative<RpcError>(failed));
  EXPECT_EQ(std::get<RpcError>(failed).status, 500);
  // rfind with position 0 is a prefix test; the rest of the message is left open.
  EXPECT_EQ(std::get<RpcError>(failed).message.rfind("Database transaction error: ", 0), 0u);
  const auto scan_failed = note_scan_handler(*state_, NoteScanRequest{"x"});
  ASSERT_TRUE(std::holds_alternative<RpcError>(scan_failed));
  EXPECT_EQ(std::get<RpcError>(scan_failed).message.rfind("Database transaction error: ", 0), 0u);
  // Releasing the transactions frees their reader slots, and the same state must then serve scans
  // again.
  held.clear();
  EXPECT_EQ(scan(0, 0, 16).front(), (FuzzySyncEntry{0, Hash32{}}));
}

TEST(FuzzyEntriesJson, CompactArrayOfEntries) {
  Hash32 c{};
  c[0] = 18;
  c[1] = 52;
  c[31] = 255;
  std::string numbers = "18,52";
  for (int i = 2; i < 31; ++i) numbers += ",0";
  numbers += ",255";
  // kMax must come out with all its digits; passing through a double would round it to
  // 18446744073709551616.
  EXPECT_EQ(fuzzy_entries_json({{7, c}, {kMax, Hash32{}}}),
            "[{\"leaf_index\":7,\"commitment\":[" + numbers + "]},{\"leaf_index\":18446744073709551615,\"commitment\":[0" +
                [] {
                  std::string z;
                  // Starts at 1 because the literal before it already holds the first of the 32
                  // zeros.
                  for (int i = 1; i < 32; ++i) z += ",0";
                  return z;
                }() +
                "]}]");
  EXPECT_EQ(fuzzy_entries_json({}), "[]");
}

}  // namespace
}  // namespace vantorel::daemon::server
