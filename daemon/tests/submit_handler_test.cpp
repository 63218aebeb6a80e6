// tx_submit_handler in process: what an acceptance announces on the event channel and leaves in
// the pool, and that a refusal announces and pools nothing.
#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "daemon/server/submit_route.hpp"
#include "daemon/tests/handler_fixture.hpp"
#include "daemon/tests/submit_fixture.hpp"
#include "protocol/hex.hpp"
#include "protocol/tests/mempool_internals.hpp"
#include "protocol/tests/tx_fixture.hpp"
#include "storage/tests/store_test_util.hpp"

namespace vantorel::daemon::server {
namespace {

// Calls the submit handler directly on the fixture's state, with no socket or JSON text in
// between. Requests start from a signed fixture transaction turned into hex fields, sometimes with
// one field spoiled afterwards. After the call a test looks at the returned variant, at the events
// waiting on the channel and at what the pool holds. Reading an event takes it off the channel, so
// a last empty read shows that nothing further was announced.
class SubmitHandler : public HandlerFixture {};

TEST_F(SubmitHandler, AcceptanceIsAnnouncedWithTheReplysHashAndFee) {
  const Transaction tx = tx_fixture::make_transaction({.seed = 1, .output_value = 40, .fee = 33});
  const auto result = tx_submit_handler(*state_, submit_fixture::fields_for(tx));
  ASSERT_TRUE(std::holds_alternative<TxSubmitResponse>(result));
  const auto& reply = std::get<TxSubmitResponse>(result);
  EXPECT_EQ(reply.status, "accepted");
  EXPECT_EQ(reply.tx_hash, hex::encode(tx.public_inputs.tx_hash()));
  EXPECT_EQ(reply.fee, 33u);

  const auto event = next_event();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(*event, event_json(TxAccepted{reply.tx_hash, 33}));
  EXPECT_FALSE(next_event().has_value());

  // The pooled transaction is the one submitted, witness included.
  auto drained = state_->mempool->drain(10);
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].public_inputs, tx.public_inputs);
  // The request has no field for the spent note's owner, so the handler must have worked this
  // value out itself.
  EXPECT_EQ(drained[0].input_note.owner, tx.input_note.owner);
  EXPECT_EQ(drained[0].spending_secret, tx.spending_secret);
  EXPECT_EQ(drained[0].merkle_siblings, tx.merkle_siblings);
  EXPECT_EQ(drained[0].output_note.commitment(), tx.output_note.commitment());
  EXPECT_EQ(drained[0].signature, tx.signature);
}

TEST_F(SubmitHandler, RefusalsAnnounceAndPoolNothing) {
  const Transaction tx = tx_fixture::make_transaction({.seed = 2});
  TxSubmitRequest spoiled = submit_fixture::fields_for(tx);
  // The public inputs and their signature stay as they were, so the signature check still passes
  // and only the comparison with the output commitment can fail.
  spoiled.output_value += 1;  // fails inside the pool's full check
  const auto refused = tx_submit_handler(*state_, spoiled);
  ASSERT_TRUE(std::holds_alternative<RpcError>(refused));
  EXPECT_EQ(std::get<RpcError>(refused).status, 400);
  EXPECT_FALSE(next_event().has_value());
  EXPECT_EQ(MempoolInspector::pooled(*state_->mempool), 0u);

  // Accepted once, then refused as reserved: one event only.
  ASSERT_TRUE(std::holds_alternative<TxSubmitResponse>(tx_submit_handler(*state_, submit_fixture::fields_for(tx))));
  const auto again = tx_submit_handler(*state_, submit_fixture::fields_for(tx));
  // std::get throws if the second submission was accepted, which also fails the test.
  EXPECT_EQ(std::get<RpcError>(again),
            (RpcError{400, "Mempool submission failed: Double spend rejected: Nullifier already reserved in mempool"}));
  EXPECT_TRUE(next_event().has_value());
  EXPECT_FALSE(next_event().has_value());
  EXPECT_EQ(MempoolInspector::pooled(*state_->mempool), 1u);
}

TEST_F(SubmitHandler, StoreFailureAnswers500WithTheStoreText) {
  // Every reader slot of the database taken: the spent check cannot begin its read.
  std::vector<ReadTxn> held;
  // Opens readers until the store refuses one. The vector keeps them open until the test ends, so
  // the handler's own read is refused as well.
  for (;;) {
    auto txn = state_->store.begin_read();
    if (!txn.ok()) break;
    held.push_back(std::move(txn).value());
    // Ends the test if the store never runs out of slots, instead of looping forever.
    ASSERT_LT(held.size(), 100'000u);
  }
  const Transaction tx = tx_fixture::make_transaction({.seed = 3});
  const auto result = tx_submit_handler(*state_, submit_fixture::fields_for(tx));
  ASSERT_TRUE(std::holds_alternative<RpcError>(result));
  const RpcError& e = std::get<RpcError>(result);
  EXPECT_EQ(e.status, 500);
  // rfind with start 0 matches only at the beginning. The database's own wording after the prefix
  // is left open.
  EXPECT_EQ(e.message.rfind("Storage error: Database transaction error: ", 0), 0u) << e.message;
  EXPECT_FALSE(next_event().has_value());
  EXPECT_EQ(MempoolInspector::pooled(*state_->mempool), 0u);
}

}  // namespace
}  // namespace vantorel::daemon::server
