// The block assembler, tick by tick, against a real chain store in a temporary directory: what a
// tick drains, the block it commits (header, records, aggregate proof), its log line, event and
// broadcast, and every way a tick ends without a block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "daemon/assembler.hpp"
#include "daemon/logging.hpp"
#include "daemon/server/node_event.hpp"
#include "node/outgoing_queue.hpp"
#include "node/p2p_message.hpp"
#include "node/peer_registry.hpp"
#include "protocol/tagged_hash.hpp"
#include "protocol/tests/mempool_internals.hpp"
#include "protocol/tests/tx_fixture.hpp"
#include "storage/tests/store_test_util.hpp"

namespace vantorel::daemon {
namespace {

using tx_fixture::make_transaction;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Splits at each newline and drops whatever follows the last one: "a\nb" gives just "a". A log
// line therefore counts only once its newline has been written.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0, nl;
  while ((nl = text.find('\n', start)) != std::string::npos) {
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// The size test comes first because the subtraction would wrap around for a tail longer than the
// string.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Signed transactions with the given seeds and fees, built on all cores (signing dominates).
std::vector<Transaction> signed_transactions(std::uint64_t first_seed, const std::vector<std::uint64_t>& fees) {
  // The vector gets its full size before the threads start and never grows, so each thread can
  // write its own slots without a lock.
  std::vector<Transaction> out(fees.size());
  // hardware_concurrency may return 0 when the count is unknown; at least one worker is needed or
  // the slots would stay empty.
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      // Workers take interleaved indices: with 4 workers, worker 1 signs 1, 5, 9 and so on. No
      // index is shared, and the result order follows the fees whatever the thread timing.
      for (std::size_t i = w; i < fees.size(); i += workers) {
        out[i] = make_transaction({.seed = first_seed + i, .output_value = 100, .fee = fees[i]});
      }
    });
  }
  for (auto& t : threads) t.join();
  return out;
}

// Fixture holding one node state, one subscribed event receiver and one registered peer whose
// outgoing queue the test reads itself. Tests fill the pool, run a tick through tick() or
// finish(), then compare the tick's result and log lines with the store, events() and
// broadcasts(). Both of those drain what they return, so a test that is interested only in a later
// tick must call them first to discard earlier output.
class AssemblerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::install(log::Filter::parse("info"), false);
    open_store();
    peers_ = std::make_shared<PeerManager>(std::make_shared<PeerTable>());
    // The peer is just this queue's sending end, so a frame broadcast to it stays in queue_ until
    // broadcasts() takes it out; no connection is involved.
    peers_->register_peer("127.0.0.1:9001", queue_.sender);
  }

  void open_store() {
    // The path is the same on each call, so a chain already in the file is still there after a
    // reopen, while the pool and the event channel start empty.
    auto opened = ChainStore::open(dir_.file());
    ASSERT_TRUE(opened.ok()) << opened.error().fmt_display();
    state_.emplace(NodeState{std::move(opened).value(), std::make_shared<Mempool>(MEMPOOL_CAPACITY),
                             server::EventSender(server::EVENT_CHANNEL_CAPACITY)});
    // The receiver sees only events sent after it subscribes, so this has to happen before the
    // first tick.
    events_.emplace(state_->events.subscribe());
  }

  // Closes the store, edits its file directly, opens it again (with a fresh pool and channel).
  void edit_store_file(const std::function<void(MDB_txn*, const std::function<MDB_dbi(Table)>&)>& edit) {
    // The receiver and the state go before the raw edit because LMDB must not have the same file
    // open twice in one process. References taken earlier from store() or pool() dangle after this
    // call.
    events_.reset();
    state_.reset();
    testing::raw_edit(dir_.file(), edit);
    open_store();
  }

  const ChainStore& store() const { return state_->store; }
  Mempool& pool() { return *state_->mempool; }

  void pool_tx(Transaction tx) {
    const auto refused = pool().insert(std::move(tx));
    // ASSERT leaves only this helper, not the calling test: a refusal is recorded as a failure and
    // the test carries on without the transaction.
    ASSERT_FALSE(refused.has_value()) << to_text(*refused);
  }

  struct Tick {
    TickResult result;
    std::vector<std::string> lines;
  };
  Tick tick() {
    // Capture starts right before the tick and ends right after it, so the lines belong to this
    // tick alone and tests can check their exact count.
    CaptureStdout();
    const TickResult r = miner_tick(*state_, *peers_);
    return {r, lines_of(GetCapturedStdout())};
  }
  // Enters the tick after the drain with a batch chosen by the test, which allows combinations the
  // pool would not hold together, such as two transactions with one nullifier.
  Tick finish(std::vector<Transaction> drained) {
    CaptureStdout();
    const TickResult r = finish_tick(*state_, *peers_, std::move(drained));
    return {r, lines_of(GetCapturedStdout())};
  }

  // Events (their JSON texts) and broadcast frames produced since the last call.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (;;) {
      auto r = events_->try_recv();
      if (auto* e = std::get_if<server::EventText>(&r)) {
        out.push_back(**e);
      } else {
        // Every result other than an event ends the collection, not just an empty channel.
        return out;
      }
    }
  }
  std::vector<P2pMessage> broadcasts() {
    std::vector<P2pMessage> out;
    while (auto r = queue_.receiver.try_receive()) {
      // The end state is checked before the frame is dereferenced, so an item that marks the
      // queue's end is not decoded.
      if (r->end != QueueEnd::Open) break;
      const Bytes& frame = *r->frame;
      // Queued frames still carry their header in front; only the bytes after it form the message
      // that decode_message takes.
      auto decoded = decode_message(ByteView(frame).subspan(FRAME_HEADER_SIZE));
      EXPECT_TRUE(std::holds_alternative<P2pMessage>(decoded));
      if (auto* m = std::get_if<P2pMessage>(&decoded)) out.push_back(std::move(*m));
    }
    return out;
  }

  Block stored_block(std::uint64_t height) {
    auto b = store().read_block(height);
    EXPECT_TRUE(b.ok() && b.value().has_value()) << "no block at height " << height;
    // A missing block is recorded as a failure above and replaced by an empty one, so callers need
    // no optional check of their own.
    return b.ok() && b.value() ? *b.value() : Block{};
  }
  std::optional<ChainTip> tip() {
    auto t = store().read_tip();
    EXPECT_TRUE(t.ok());
    // An empty chain and a failed read both give nullopt; the expectation above is what tells them
    // apart, by failing on the latter.
    return t.ok() ? t.value() : std::nullopt;
  }

  // Members are destroyed in reverse order, so with the directory declared first the store is
  // closed before its files are removed.
  testing::TempDir dir_;
  std::optional<NodeState> state_;
  std::optional<server::EventReceiver> events_;
  std::shared_ptr<PeerManager> peers_;
  OutgoingQueue queue_ = make_outgoing_queue();
};

TEST_F(AssemblerTest, EmptyPoolTickTouchesNothing) {
  // A damaged tip makes any read of it fail, so a tick that reached the store would say so.
  edit_store_file([](MDB_txn* txn, const auto& dbi) {
    // Seven bytes cannot be a stored height, which is an eight-byte integer, so decoding the tip
    // has to fail.
    testing::raw_put(txn, dbi(Table::ChainMetadata), testing::text_key(meta::kTipHeight), Bytes(7, 1));
    testing::raw_put(txn, dbi(Table::ChainMetadata), testing::text_key(meta::kTipHash), Bytes(32, 1));
  });

  const Tick idle = tick();
  EXPECT_EQ(idle.result, TickResult::Idle);
  EXPECT_TRUE(idle.lines.empty());
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(broadcasts().empty());

  // The same store with one pooled transaction: the tip read fails and the tick reports its
  // store error text alone.
  pool_tx(make_transaction({.seed = 1}));
  const Tick failed = tick();
  EXPECT_EQ(failed.result, TickResult::Failed);
  ASSERT_EQ(failed.lines.size(), 1u);
  EXPECT_NE(failed.lines[0].find("ERROR vantorel_daemon: Mining assembler error: Storage codec error: "),
            std::string::npos)
      << failed.lines[0];
}

TEST_F(AssemblerTest, FirstBlockOnAnEmptyChain) {
  Transaction tx = make_transaction({.seed = 2, .output_value = 500, .fee = 25, .flags = 7});
  // Copied now because the transaction is moved into the pool below, and the stored record and the
  // proof digest are compared with these values later.
  const PublicInputs inputs = tx.public_inputs;
  const Mayo3Signature signature = tx.signature;
  pool_tx(std::move(tx));

  // Header timestamps are whole seconds, so the tick is bracketed by two clock readings instead of
  // being compared with a single one that could be a second off.
  const std::uint64_t before = static_cast<std::uint64_t>(std::time(nullptr));
  const Tick mined = tick();
  const std::uint64_t after = static_cast<std::uint64_t>(std::time(nullptr));
  ASSERT_EQ(mined.result, TickResult::Mined);
  ASSERT_EQ(mined.lines.size(), 1u);
  // The size is 150,000 bytes of proof, 112 for the one record and 128 that do not depend on the
  // number of records.
  EXPECT_TRUE(ends_with(mined.lines[0], " INFO vantorel_daemon: Mined Block #1 with 1 transactions (150240 bytes)"))
      << mined.lines[0];

  const Block block = stored_block(1);
  const BlockHeader& h = block.header;
  EXPECT_EQ(h.height, 1u);
  EXPECT_EQ(h.previous_hash, Hash32{});
  // The header carries the root from before the block, here that of the empty tree; the block's
  // own output is not yet counted in it.
  EXPECT_EQ(h.state_root, merkle_zero_hashes()[MERKLE_DEPTH]);
  EXPECT_GE(h.timestamp, before);
  EXPECT_LE(h.timestamp, after);
  EXPECT_EQ(h.transactions_count, 1u);
  EXPECT_EQ(h.difficulty_bits, 0x1F07FFFFu);
  EXPECT_EQ(h.nonce, 0u);
  ASSERT_EQ(block.public_inputs, std::vector<PublicInputs>{inputs});

  // Aggregate proof: tag, digest over height, record and signature, then filler.
  const std::string_view tag = "TLVN_PLONKY3_KOALABEAR_AGGREGATE_V1";
  const Bytes& proof = block.aggregate_proof;
  // Layout of the 150,000 bytes: the 35-character tag at 0 to 34, the 32-byte digest at 35 to 66,
  // and filler from 67 to the end.
  ASSERT_EQ(proof.size(), 150'000u);
  EXPECT_EQ(std::string(proof.begin(), proof.begin() + 35), tag);
  const Hash32 digest = tagged_hash(tag, {u64_le(1), inputs.to_bytes(), signature.bytes()});
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), proof.begin() + 35));
  EXPECT_TRUE(std::all_of(proof.begin() + 67, proof.end(), [](std::uint8_t b) { return b == 0xAB; }));
  EXPECT_EQ(h.aggregate_proof_hash, blake3_plain(proof));

  EXPECT_EQ(tip(), (ChainTip{1, h.hash()}));

  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  // The expected text is rebuilt from the block read back from the store, so the event must
  // describe exactly what was committed.
  EXPECT_EQ(sent[0], server::event_json(server::NewBlock{server::block_view_from_block(block)}));
  EXPECT_NE(sent[0].find("\"total_size_bytes\":150240,"), std::string::npos);

  const auto frames = broadcasts();
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<BroadcastBlock>(frames[0]));
  EXPECT_EQ(std::get<BroadcastBlock>(frames[0]).block_bytes, block.to_bytes());

  EXPECT_EQ(MempoolInspector::pooled(pool()), 0u);
  EXPECT_EQ(tick().result, TickResult::Idle);
}

TEST_F(AssemblerTest, BlockLinksToTipAndCarriesTheRootBeforeIt) {
  pool_tx(make_transaction({.seed = 3}));
  ASSERT_EQ(tick().result, TickResult::Mined);
  // Read between the two ticks, because committing block 2 moves the stored root on.
  const auto root_after_1 = store().read_state_root();
  ASSERT_TRUE(root_after_1.ok());
  // Guards the comparison below: if the root never changed from the empty tree's, block 2 would
  // match it without proving anything.
  ASSERT_NE(root_after_1.value(), merkle_zero_hashes()[MERKLE_DEPTH]);

  pool_tx(make_transaction({.seed = 4}));
  const Tick second = tick();
  ASSERT_EQ(second.result, TickResult::Mined);
  ASSERT_EQ(second.lines.size(), 1u);
  EXPECT_TRUE(ends_with(second.lines[0], "Mined Block #2 with 1 transactions (150240 bytes)"));

  const Block b1 = stored_block(1), b2 = stored_block(2);
  EXPECT_EQ(b2.header.previous_hash, b1.header.hash());
  EXPECT_EQ(b2.header.state_root, root_after_1.value());
  EXPECT_EQ(b1.header.state_root, merkle_zero_hashes()[MERKLE_DEPTH]);
}

TEST_F(AssemblerTest, DrainedTransactionsSpentOnChainLeaveWithoutABlock) {
  pool_tx(make_transaction({.seed = 5, .output_value = 100, .fee = 10}));
  ASSERT_EQ(tick().result, TickResult::Mined);
  (void)events();
  (void)broadcasts();

  // Same note, same nullifier, another fee split: admitted by the pool (nothing reserves the
  // nullifier any more), then found spent by the assembler.
  pool_tx(make_transaction({.seed = 5, .output_value = 90, .fee = 20}));
  ASSERT_EQ(MempoolInspector::pooled(pool()), 1u);
  const Tick t = tick();
  // NoBlock differs from Idle in that the pool did hand over a transaction, and from Failed in
  // that no error is logged. The spent transaction is not returned to the pool, or it would be
  // drained again on the next tick.
  EXPECT_EQ(t.result, TickResult::NoBlock);
  EXPECT_TRUE(t.lines.empty());
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(broadcasts().empty());
  EXPECT_EQ(MempoolInspector::pooled(pool()), 0u);
  EXPECT_EQ(tip()->height, 1u);
}

// A block takes at most 1000 transactions here, so 1500 pooled ones need two ticks, and the order
// by fee must hold across both blocks.
TEST_F(AssemblerTest, FifteenHundredPooledMakeTwoBlocksHighestFeesFirst) {
  std::vector<std::uint64_t> fees;
  // Each fee is different, so the expected order has no ties: offsets 1499 down to 500 go into
  // block 1, and 499 down to 0 into block 2.
  for (std::uint64_t i = 0; i < 1500; ++i) fees.push_back(MIN_TX_FEE + i);
  for (Transaction& tx : signed_transactions(100, fees)) {
    ASSERT_FALSE(MempoolInspector::pool_verified(pool(), std::move(tx)).has_value());
  }

  const Tick first = tick();
  ASSERT_EQ(first.result, TickResult::Mined);
  ASSERT_EQ(first.lines.size(), 1u);
  // 262,128 is 150,128 fixed bytes plus 1000 records of 112; the second block's 206,128 is the
  // same fixed part plus 500 records.
  EXPECT_TRUE(ends_with(first.lines[0], "Mined Block #1 with 1000 transactions (262128 bytes)")) << first.lines[0];
  EXPECT_EQ(MempoolInspector::pooled(pool()), 500u);

  const Tick second = tick();
  ASSERT_EQ(second.result, TickResult::Mined);
  EXPECT_TRUE(ends_with(second.lines[0], "Mined Block #2 with 500 transactions (206128 bytes)")) << second.lines[0];
  EXPECT_EQ(MempoolInspector::pooled(pool()), 0u);

  std::vector<std::uint64_t> block_fees;
  for (std::uint64_t height : {1, 2}) {
    for (const PublicInputs& p : stored_block(height).public_inputs) block_fees.push_back(p.fee);
  }
  // Fees were pooled in ascending order, so reading them backwards gives the order that the two
  // blocks together must show.
  std::vector<std::uint64_t> expected(fees.rbegin(), fees.rend());
  EXPECT_EQ(block_fees, expected);
}

TEST_F(AssemblerTest, FailedCommitLogsOneErrorPutsTheTransactionsBackAndTheNextTickWorks) {
  // Two records with one nullifier: the store refuses the block as a double spend.
  std::vector<Transaction> drained;
  // One seed gives both transactions the same note and nullifier; the outputs and fees differ but
  // add up to 110 in each.
  drained.push_back(make_transaction({.seed = 6, .output_value = 100, .fee = 10}));
  drained.push_back(make_transaction({.seed = 6, .output_value = 95, .fee = 15}));
  const Hash32 higher_fee = drained[1].public_inputs.tx_hash();
  const Tick failed = finish(std::move(drained));
  EXPECT_EQ(failed.result, TickResult::Failed);
  ASSERT_EQ(failed.lines.size(), 1u);
  // The chain is empty, so height 1 in this text is the refused block's own: its second record
  // collides with its first. The missing tip checked below shows that nothing of the block was
  // kept.
  EXPECT_TRUE(ends_with(failed.lines[0],
                        " ERROR vantorel_daemon: Mining assembler error: Failed to commit block to storage: "
                        "Double spend detected: Nullifier already spent at height 1"))
      << failed.lines[0];
  EXPECT_FALSE(tip().has_value());
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(broadcasts().empty());
  // Both went back to the pool under its rules: the higher fee first, and the other one's
  // nullifier is then reserved by it.
  EXPECT_EQ(MempoolInspector::pooled(pool()), 1u);

  pool_tx(make_transaction({.seed = 7}));
  const Tick next = tick();
  EXPECT_EQ(next.result, TickResult::Mined);
  // The refused block used up no height, so the next one is again block 1. It holds the returned
  // transaction as well as the new one.
  EXPECT_EQ(tip()->height, 1u);
  const Block mined = stored_block(1);
  ASSERT_EQ(mined.public_inputs.size(), 2u);
  EXPECT_EQ(mined.public_inputs[0].tx_hash(), higher_fee);
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(broadcasts().size(), 1u);
}

// Calls assemble_block directly, without pool or tick, so that the error's text and the
// transactions it gives back can be examined. In both failing batches the first transaction is
// good and the second is bad.
TEST_F(AssemblerTest, CircuitChecksStopAtTheFirstFailure) {
  Transaction forged = make_transaction({.seed = 8});
  auto sig = forged.signature.bytes();
  std::array<std::uint8_t, kMayo3SignatureBytes> flipped{};
  std::copy(sig.begin(), sig.end(), flipped.begin());
  // One flipped bit spoils the signature while the public inputs stay intact, so the signature is
  // the only thing wrong with this transaction.
  flipped[0] ^= 1;
  forged.signature = Mayo3Signature::from_bytes(flipped);

  std::vector<Transaction> bad_signature;
  bad_signature.push_back(make_transaction({.seed = 9}));
  bad_signature.push_back(std::move(forged));

  std::vector<Transaction> zero_fee_later;
  zero_fee_later.push_back(make_transaction({.seed = 10, .fee = 10}));
  zero_fee_later.push_back(make_transaction({.seed = 11, .fee = 0}));

  struct Case {
    const char* name;
    std::vector<Transaction> txs;
    std::string error;
  };
  std::vector<Case> cases;
  // The hashes are taken before the vectors move into the cases, and unused_of below must keep the
  // same order as cases.
  const Hash32 good_before_forged = bad_signature[0].public_inputs.tx_hash();
  const Hash32 good_before_zero_fee = zero_fee_later[0].public_inputs.tx_hash();
  cases.push_back({"signature", std::move(bad_signature),
                   "Circuit proof generation error: Transaction failed semantic integrity or MAYO-3 signature check"});
  cases.push_back({"zero fee at index 1", std::move(zero_fee_later),
                   "Circuit proof generation error: Zero-fee transactions only allowed for coinbase at index 0"});
  const Hash32 unused_of[] = {good_before_forged, good_before_zero_fee};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto outcome = assemble_block(store(), state_->events, std::move(c.txs));
    ASSERT_TRUE(std::holds_alternative<AssemblyError>(outcome));
    EXPECT_EQ(std::get<AssemblyError>(outcome).text, c.error);
    // The failing transaction is not handed back; the other one is.
    const auto& unused = std::get<AssemblyError>(outcome).unused;
    ASSERT_EQ(unused.size(), 1u);
    EXPECT_EQ(unused[0].public_inputs.tx_hash(), unused_of[i]);
    EXPECT_FALSE(tip().has_value());
    EXPECT_TRUE(events().empty());
  }

  // A fee of 0 is allowed at index 0.
  std::vector<Transaction> coinbase_like;
  coinbase_like.push_back(make_transaction({.seed = 12, .fee = 0}));
  coinbase_like.push_back(make_transaction({.seed = 13, .fee = 10}));
  const auto outcome = assemble_block(store(), state_->events, std::move(coinbase_like));
  ASSERT_TRUE(std::holds_alternative<Block>(outcome));
  EXPECT_EQ(std::get<Block>(outcome).header.transactions_count, 2u);
}

TEST_F(AssemblerTest, StoreFailureInTheSpentFilterEndsTheTick) {
  pool_tx(make_transaction({.seed = 15}));
  {
    // Every reader slot of the database taken: the spent check cannot begin its read.
    std::vector<ReadTxn> held;
    // Takes read transactions until the store refuses one. Each is kept in held because destroying
    // it would free its slot, and the bound ends the test if the store never runs out.
    for (auto txn = store().begin_read(); txn.ok(); txn = store().begin_read()) {
      held.push_back(std::move(txn).value());
      ASSERT_LT(held.size(), 100'000u);
    }
    // The tick must run inside this block; at its end held is destroyed and the slots are free
    // again for the checks that follow.
    const Tick t = tick();
    EXPECT_EQ(t.result, TickResult::Failed);
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_NE(t.lines[0].find(" ERROR vantorel_daemon: Mining assembler error: Storage query failed: Database "
                              "transaction error: "),
              std::string::npos)
        << t.lines[0];
  }
  // The drained transaction is back in the pool; once the store answers again it is mined.
  EXPECT_EQ(MempoolInspector::pooled(pool()), 1u);
  EXPECT_EQ(tick().result, TickResult::Mined);
  EXPECT_EQ(stored_block(1).public_inputs.size(), 1u);
}

TEST_F(AssemblerTest, TipAtTheLargestHeightEndsTheTickNotTheNode) {
  const Hash32 tip_hash = testing::test_hash("tip", 1);
  edit_store_file([&](MDB_txn* txn, const auto& dbi) {
    // The largest 64-bit height: adding 1 would wrap to 0, so a next block would land below the
    // tip instead of above it.
    const auto max = u64_le(std::numeric_limits<std::uint64_t>::max());
    testing::raw_put(txn, dbi(Table::ChainMetadata), testing::text_key(meta::kTipHeight), max);
    testing::raw_put(txn, dbi(Table::ChainMetadata), testing::text_key(meta::kTipHash), tip_hash);
  });

  pool_tx(make_transaction({.seed = 14}));
  const Tick t = tick();
  EXPECT_EQ(t.result, TickResult::Failed);
  ASSERT_EQ(t.lines.size(), 1u);
  EXPECT_TRUE(ends_with(t.lines[0], "Mining assembler error: Chain tip height 18446744073709551615 leaves no "
                                    "height for a next block"))
      << t.lines[0];
  // The tip is unchanged, so the tick stopped before storing anything.
  EXPECT_EQ(tip(), (ChainTip{std::numeric_limits<std::uint64_t>::max(), tip_hash}));
  EXPECT_EQ(MempoolInspector::pooled(pool()), 1u);  // waits in the pool, not lost
}

}  // namespace
}  // namespace vantorel::daemon
