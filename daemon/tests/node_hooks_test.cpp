// The four node hooks against a real chain store: the tip, the blocks served for a GetBlocks
// (gaps, height 0, the top of the height range, a damaged block, the one-frame bound), the
// blocks applied for a peer (the height test, the INFO line, the event, refusals that change
// nothing), and the transaction hook.
#include "daemon/node_hooks.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "daemon/logging.hpp"
#include "storage/tests/store_test_util.hpp"

namespace vantorel::daemon {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using vantorel::testing::numbered_block;
using vantorel::testing::test_hash;

constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

class NodeHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::install(log::Filter::parse("info"), false);
    open();
  }
  void open() {
    auto opened = ChainStore::open(dir_.file());
    ASSERT_TRUE(opened.ok()) << opened.error().fmt_debug();
    store_.emplace(std::move(opened).value());
    events_.emplace(server::EVENT_CHANNEL_CAPACITY);
    subscriber_.emplace(events_->subscribe());
  }
  // Closes the store, edits its file directly, opens it again.
  void edit_file(const std::function<void(MDB_txn*, const std::function<MDB_dbi(Table)>&)>& edit) {
    subscriber_.reset();
    events_.reset();
    store_.reset();
    vantorel::testing::raw_edit(dir_.file(), edit);
    open();
  }
  const ChainStore& store() const { return *store_; }

  void apply(const Block& b) { vantorel::testing::apply_ok(store(), b); }

  // on_block_hook with its standard output and the events it sent.
  struct Delivery {
    BlockResult result;
    std::string out;
    std::vector<std::string> events;  // JSON texts
  };
  Delivery deliver(const Bytes& bytes) {
    CaptureStdout();
    const BlockResult result = on_block_hook(store(), *events_, bytes);
    Delivery d{result, GetCapturedStdout(), {}};
    for (;;) {
      auto r = subscriber_->try_recv();
      auto* e = std::get_if<server::EventText>(&r);
      if (e == nullptr) break;
      d.events.push_back(**e);
    }
    return d;
  }
  // Not applied, and nothing to show for it: the result `expected` (Refused, or Ahead with the
  // block's height), no line, no event, the store unchanged.
  void expect_not_applied(const Bytes& bytes, BlockResult expected = {}) {
    const auto tip_before = store().read_tip().value();
    const auto notes_before = store().read_note_count().value();
    const Delivery d = deliver(bytes);
    EXPECT_EQ(d.result, expected);
    EXPECT_EQ(d.out, "");
    EXPECT_TRUE(d.events.empty());
    EXPECT_EQ(store().read_tip().value(), tip_before);
    EXPECT_EQ(store().read_note_count().value(), notes_before);
  }

  vantorel::testing::TempDir dir_;
  std::optional<ChainStore> store_;
  std::optional<server::EventSender> events_;
  std::optional<server::EventReceiver> subscriber_;
};

TEST_F(NodeHooksTest, TipOfAnEmptyStoreADamagedOneAndAFilledOne) {
  EXPECT_EQ(tip_hook(store()), NodeTip{});
  const Block b1 = numbered_block(1, 0, 2), b2 = numbered_block(2, 2, 1);
  apply(b1);
  apply(b2);
  EXPECT_EQ(tip_hook(store()), (NodeTip{2, b2.header.hash()}));
  edit_file([](MDB_txn* txn, const auto& dbi) {
    vantorel::testing::raw_put(txn, dbi(Table::ChainMetadata), vantorel::testing::text_key("tip_height"), Bytes(3, 1));
  });
  ASSERT_FALSE(store().read_tip().ok());
  EXPECT_EQ(tip_hook(store()), NodeTip{});
}

TEST_F(NodeHooksTest, ServesStoredBlocksFromTheStartWithoutGaps) {
  std::vector<Block> blocks;
  for (std::uint64_t h = 1; h <= 6; ++h) {
    blocks.push_back(numbered_block(h, 10 * h, 2));
    apply(blocks.back());
  }
  apply(numbered_block(9, 90, 1));  // after a gap at 7 and 8
  auto wire = [&](std::uint64_t from, std::uint64_t to) {
    std::vector<Bytes> out;
    for (std::uint64_t h = from; h <= to; ++h) out.push_back(blocks[h - 1].to_bytes());
    return out;
  };
  struct Case {
    std::uint64_t start;
    std::uint32_t count;
    std::vector<Bytes> expected;
  };
  const Case cases[] = {
      {5, 3, wire(5, 6)},                   // stops at the missing 7
      {1, 6, wire(1, 6)},
      {2, 2, wire(2, 3)},                   // at most count
      {0, 10, {}},                          // no block has height 0
      {1, 0, {}},
      {7, 5, {}},
      {1, std::numeric_limits<std::uint32_t>::max(), wire(1, 6)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get_blocks_hook(store(), c.start, c.count), c.expected) << c.start << " " << c.count;
  }
}

TEST_F(NodeHooksTest, ServingEndsAtTheTopOfTheHeightRange) {
  const Block below = numbered_block(kTop - 1, 0, 1), top = numbered_block(kTop, 1, 1);
  apply(below);
  apply(top);
  EXPECT_EQ(get_blocks_hook(store(), kTop - 1, 10), (std::vector<Bytes>{below.to_bytes(), top.to_bytes()}));
  EXPECT_EQ(get_blocks_hook(store(), kTop, std::numeric_limits<std::uint32_t>::max()),
            std::vector<Bytes>{top.to_bytes()});
}

TEST_F(NodeHooksTest, ServingStopsBeforeADamagedBlock) {
  for (std::uint64_t h = 1; h <= 4; ++h) apply(numbered_block(h, 10 * h, 1));
  // Stored bytes that do not decode; a block whose header was altered after its commit.
  Block altered = numbered_block(3, 30, 1);
  altered.header.nonce = 1;
  for (const Bytes& stored : {Bytes{1, 2, 3}, altered.to_bytes()}) {
    edit_file([&](MDB_txn* txn, const auto& dbi) {
      vantorel::testing::raw_put(txn, dbi(Table::BlocksByHeight), u64_le(3), stored);
    });
    EXPECT_EQ(get_blocks_hook(store(), 1, 4),
              (std::vector<Bytes>{numbered_block(1, 10, 1).to_bytes(), numbered_block(2, 20, 1).to_bytes()}));
  }
}

// Assembler-sized blocks: a 150,000-byte proof of 0xAB is about 600,000 characters of JSON.
Block big_block(std::uint64_t height, std::size_t proof_len = 150'000) {
  Block b = numbered_block(height, 1000 * height, 3);
  b.aggregate_proof.assign(proof_len, 0xAB);
  return b;
}

TEST_F(NodeHooksTest, AReplyNeverPassesOneFrame) {
  for (std::uint64_t h = 1; h <= 16; ++h) apply(big_block(h));
  const std::vector<Bytes> served = get_blocks_hook(store(), 1, 500);
  ASSERT_GE(served.size(), 1u);
  ASSERT_LT(served.size(), 16u);
  const auto body = encode_body(BlocksResponse{served});
  ASSERT_TRUE(std::holds_alternative<std::string>(body));
  EXPECT_LE(std::get<std::string>(body).size(), MAX_FRAME_SIZE);
  // One block more would not have fitted.
  std::vector<Bytes> one_more = served;
  one_more.push_back(big_block(served.size() + 1).to_bytes());
  EXPECT_GT(std::get<std::string>(encode_body(BlocksResponse{one_more})).size(), MAX_FRAME_SIZE);
  // The next request picks up where the reply stopped.
  const auto next = get_blocks_hook(store(), served.size() + 1, 500);
  EXPECT_EQ(next.size(), 16u - served.size());

  // A block that fits no frame at all gives an empty reply, not an oversized one.
  apply(big_block(17, 3'000'000));
  EXPECT_TRUE(get_blocks_hook(store(), 17, 5).empty());
}

TEST_F(NodeHooksTest, AppliesTheNextBlockWithItsLineAndEvent) {
  apply(numbered_block(1, 0, 1));
  Block b = numbered_block(2, 10, 2);
  b.header.transactions_count = 5;  // the header's count is what the line shows
  const Delivery d = deliver(b.to_bytes());
  EXPECT_EQ(d.result, (BlockResult{BlockOutcome::Applied, 2}));
  EXPECT_TRUE(d.out.ends_with(" INFO vantorel_daemon: Committed Block #2 via P2P sync (5 txs)\n")) << d.out;
  EXPECT_EQ(std::count(d.out.begin(), d.out.end(), '\n'), 1);
  ASSERT_EQ(d.events.size(), 1u);
  EXPECT_EQ(d.events[0], server::event_json(server::NewBlock{server::block_view_from_block(b)}));
  EXPECT_EQ(tip_hook(store()), (NodeTip{2, b.header.hash()}));
  EXPECT_EQ(store().read_note_count().value(), 3u);
}

TEST_F(NodeHooksTest, OnlyTheNextHeightIsAppliedOthersLeaveNoTrace) {
  // Without a tip only height 1 is next.
  expect_not_applied(numbered_block(0, 0, 1).to_bytes());
  expect_not_applied(Bytes{});
  expect_not_applied(Bytes(135, 0));  // one byte short of the smallest block
  expect_not_applied(numbered_block(2, 0, 1).to_bytes(), {BlockOutcome::Ahead, 2});
  expect_not_applied(numbered_block(kTop, 0, 1).to_bytes(), {BlockOutcome::Ahead, kTop});
  EXPECT_EQ(deliver(numbered_block(1, 0, 1).to_bytes()).result, (BlockResult{BlockOutcome::Applied, 1}));

  expect_not_applied(numbered_block(1, 50, 1).to_bytes());  // the tip's height
  expect_not_applied(numbered_block(0, 60, 1).to_bytes());  // below it
  expect_not_applied(numbered_block(3, 70, 1).to_bytes(), {BlockOutcome::Ahead, 3});  // a gap
  expect_not_applied(numbered_block(kTop, 70, 1).to_bytes(), {BlockOutcome::Ahead, kTop});
  Bytes cut = numbered_block(2, 70, 1).to_bytes();
  cut.pop_back();  // the proof ends early
  expect_not_applied(cut);
  // A nullifier the chain has spent (record 0 of block 1).
  expect_not_applied(numbered_block(2, 0, 1).to_bytes());
  EXPECT_EQ(tip_hook(store()).height, 1u);
  // No height was skipped: the chain serves 1 and nothing else.
  EXPECT_EQ(get_blocks_hook(store(), 1, 10).size(), 1u);
}

TEST_F(NodeHooksTest, TransactionsAreAlwaysRelayedAndNeverKept) {
  EXPECT_TRUE(on_tx_hook(Bytes{}));
  EXPECT_TRUE(on_tx_hook(Bytes(100'000, 0xFF)));
  const NodeHooks hooks = make_node_hooks(store(), *events_);
  EXPECT_TRUE(hooks.on_tx_hook(Bytes{1, 2, 3}));
  EXPECT_EQ(hooks.tip_hook(), NodeTip{});
  EXPECT_TRUE(hooks.get_blocks_hook(1, 500).empty());
  EXPECT_EQ(hooks.on_block_hook(Bytes{9}), BlockResult{});
  EXPECT_EQ(store().read_note_count().value(), 0u);
}

}  // namespace
}  // namespace vantorel::daemon
