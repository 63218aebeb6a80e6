// tiered_submit_handler in process: its eight steps in order with their statuses and texts,
// acceptance without pooling (twice, two events), and its independence from the plain pool.
#include "daemon/server/tiered_route.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "daemon/server/submit_route.hpp"
#include "daemon/tests/handler_fixture.hpp"
#include "daemon/tests/submit_fixture.hpp"
#include "daemon/tests/tiered_fixture.hpp"
#include "protocol/hex.hpp"
#include "protocol/tests/mempool_internals.hpp"
#include "protocol/tests/tx_fixture.hpp"
#include "storage/tests/store_test_util.hpp"

namespace vantorel::daemon::server {
namespace {

using tiered_fixture::TieredParams;

// Calls the tiered submit handler directly on the fixture's state and checks its reply, the events
// it sends and the size of the plain pool. Requests are built and signed from a few parameters,
// and the same parameters give the same bytes, so a test can compute the expected hash on its own.
// Some tests also submit a plain transaction to the same state, because the tiered handler
// consults the plain pool's reserved nullifiers but adds none of its own. Events from such a setup
// step must be read off before the channel is checked for silence.
class TieredHandler : public HandlerFixture {
 protected:
  HandlerResult<TieredTxSubmitResponse> submit(const TieredTxSubmitRequest& r) { return tiered_submit_handler(*state_, r); }
};

TEST_F(TieredHandler, AcceptedAndAnnouncedEachTimeWithoutPooling) {
  for (const std::uint8_t tier : {std::uint8_t{1}, std::uint8_t{2}}) {
    const TieredParams p{.tier = tier, .seed = tier, .fee = 77};
    const auto request = tiered_fixture::request_for(p);
    // Computed from a second build of the inputs, which equals the first because the seed fixes
    // the derived values.
    const std::string hash = hex::encode(tiered_fixture::inputs_for(p).statement_hash());
    // The second round sends the identical request. It would be refused as reserved if the first
    // had left its nullifiers in the pool.
    for (int round = 0; round < 2; ++round) {
      const auto result = submit(request);
      // The streamed text is evaluated only when the assertion fails, and then the variant does
      // hold an error.
      ASSERT_TRUE(std::holds_alternative<TieredTxSubmitResponse>(result)) << std::get<RpcError>(result).message;
      const auto& reply = std::get<TieredTxSubmitResponse>(result);
      EXPECT_EQ(json::encode(reply, kTieredTxSubmitResponse),
                "{\"status\":\"accepted\",\"tx_hash\":\"" + hash + "\",\"tier\":" + std::to_string(tier) + ",\"fee\":77}");
      // One event is taken per round, four in all, so the empty read after the loops shows there
      // was no fifth.
      EXPECT_EQ(next_event(), event_json(TxAccepted{hash, 77}));
    }
  }
  EXPECT_FALSE(next_event().has_value());
  EXPECT_EQ(MempoolInspector::pooled(*state_->mempool), 0u);
}

TEST_F(TieredHandler, TrailingBytesChangeNothing) {
  const auto inputs = tiered_fixture::inputs_for({.seed = 4, .fee = 12});
  const Bytes exact = tiered_buffer::encode(inputs);
  // The 17 extra bytes follow a 183-byte encoding. The signature covers the hash of the parsed
  // statement and not the raw buffer, so the longer request has to verify too.
  const Bytes longer = tiered_buffer::encode(inputs, Bytes(17, 0xEE));  // 200 bytes
  ASSERT_EQ(longer.size(), 200u);
  const auto a = std::get<TieredTxSubmitResponse>(submit(tiered_fixture::request_for_buffer(exact)));
  const auto b = std::get<TieredTxSubmitResponse>(submit(tiered_fixture::request_for_buffer(longer)));
  EXPECT_EQ(a.tx_hash, b.tx_hash);
}

TEST_F(TieredHandler, RefusalsInStepOrder) {
  // A nullifier spent on chain, and one reserved by a pooled plain transaction.
  const Hash32 spent = tx_fixture::derive_test_bytes("spent", 1);
  testing::apply_ok(state_->store, testing::make_block(1, {{spent, Hash32{}}}));
  const Transaction plain = tx_fixture::make_transaction({.seed = 11});
  ASSERT_TRUE(std::holds_alternative<TxSubmitResponse>(tx_submit_handler(*state_, submit_fixture::fields_for(plain))));
  // Takes the plain transaction's event off the channel; otherwise the check for silence at the
  // end would find it.
  ASSERT_TRUE(next_event().has_value());
  const Hash32 reserved = plain.public_inputs.nullifier;

  // The base for the edited cases, acceptable as it stands. The last case borrows the signature of
  // the same seed with fee 51 instead of 50: well formed, but over another statement.
  const auto good = tiered_fixture::request_for({.seed = 5, .fee = 50});
  // Edits a copy, so one case's damage does not reach the next.
  auto with = [&](auto edit) {
    TieredTxSubmitRequest r = good;
    edit(r);
    return r;
  };
  auto signed_for = [](const TieredParams& p) { return tiered_fixture::request_for(p); };
  // Used to drop the first two digits, which is one byte: the key goes from 2986 to 2985 bytes and
  // the signature from 681 to 680, both still valid hex.
  const std::string key_hex = good.sender_public_key_hex;
  const std::string sig_hex = good.signature_hex;
  struct Case {
    const char* name;
    TieredTxSubmitRequest request;
    RpcError error;
  };
  // Cases follow the order of the steps. Fee 9 is refused and fee 10 passes, so the nullifier
  // cases use 10 to get beyond the fee check. The fee case also carries the spent nullifier to
  // show that the fee is judged first.
  const Case cases[] = {
      {"odd hex", with([](auto& r) { r.tiered_public_inputs_hex = "abc"; }),
       {400, "Invalid tiered public inputs hex: Odd number of digits"}},
      {"bad hex digit", with([](auto& r) { r.tiered_public_inputs_hex = "0G"; }),
       {400, "Invalid tiered public inputs hex: Invalid character 'G' at position 1"}},
      {"short buffer", with([](auto& r) { r.tiered_public_inputs_hex = std::string(108, '0'); }),
       {400, "Failed to parse tiered public inputs: Buffer too short for tiered public inputs"}},
      {"fee below minimum (before the spent check)", signed_for({.seed = 6, .fee = 9, .nullifiers = {spent}}),
       {400, "Transaction fee below minimum network threshold"}},
      {"nullifier reserved by a pooled plain transaction", signed_for({.seed = 7, .fee = 10, .nullifiers = {Hash32{}, reserved}}),
       {400, "Double spend rejected: Nullifier already reserved in mempool"}},
      {"nullifier spent on chain (before the key)",
       with([&](auto& r) {
         // This replaces the whole request, so the key must be spoiled after it. The spent
         // nullifier is the fourth, which a check of only the first slots would miss.
         r = signed_for({.tier = 2, .seed = 8, .fee = 10, .nullifiers = {Hash32{1}, Hash32{2}, Hash32{3}, spent}});
         r.sender_public_key_hex = "zz";
       }),
       {400, "Double spend rejected: Nullifier already spent on-chain"}},
      {"key hex", with([](auto& r) { r.sender_public_key_hex = "zz"; }),
       {400, "Invalid public key hex: Invalid character 'z' at position 0"}},
      {"key of 2,985 bytes", with([&](auto& r) { r.sender_public_key_hex = key_hex.substr(2); }),
       {400, "Invalid public key length"}},
      {"signature hex", with([](auto& r) { r.signature_hex = "0"; }), {400, "Invalid signature hex: Odd number of digits"}},
      {"signature of 680 bytes", with([&](auto& r) { r.signature_hex = sig_hex.substr(2); }), {400, "Invalid signature length"}},
      {"signature over another statement",
       with([](auto& r) { r.signature_hex = tiered_fixture::request_for({.seed = 5, .fee = 51}).signature_hex; }),
       {401, "Invalid MAYO-3 signature for tiered transaction"}},
  };
  for (const Case& c : cases) {
    const auto result = submit(c.request);
    ASSERT_TRUE(std::holds_alternative<RpcError>(result)) << c.name;
    EXPECT_EQ(std::get<RpcError>(result), c.error) << c.name;
  }
  EXPECT_FALSE(next_event().has_value());
  // The one entry is the plain transaction from the setup; the refusals added nothing.
  EXPECT_EQ(MempoolInspector::pooled(*state_->mempool), 1u);
}

TEST_F(TieredHandler, NeverBlocksAPlainTransaction) {
  const Transaction plain = tx_fixture::make_transaction({.seed = 21});
  // Spends the very nullifier of the plain transaction, which is not pooled yet. In the opposite
  // order the tiered one is refused, as the table above shows, so the conflict counts in one
  // direction only.
  const auto tiered = tiered_fixture::request_for({.seed = 9, .fee = 10, .nullifiers = {plain.public_inputs.nullifier}});
  ASSERT_TRUE(std::holds_alternative<TieredTxSubmitResponse>(submit(tiered)));
  EXPECT_TRUE(std::holds_alternative<TxSubmitResponse>(tx_submit_handler(*state_, submit_fixture::fields_for(plain))));
}

TEST_F(TieredHandler, StoreFailureAnswers500) {
  std::vector<ReadTxn> held;  // every reader slot taken: the spent check cannot read
  for (;;) {
    auto txn = state_->store.begin_read();
    if (!txn.ok()) break;
    held.push_back(std::move(txn).value());
    ASSERT_LT(held.size(), 100'000u);
  }
  // Fee 10 meets the minimum and the pool is empty, so the request gets as far as the read of the
  // store.
  const auto result = submit(tiered_fixture::request_for({.seed = 10, .fee = 10}));
  ASSERT_TRUE(std::holds_alternative<RpcError>(result));
  EXPECT_EQ(std::get<RpcError>(result).status, 500);
  EXPECT_EQ(std::get<RpcError>(result).message.rfind("Storage error: Database transaction error: ", 0), 0u);
  EXPECT_FALSE(next_event().has_value());
}

}  // namespace
}  // namespace vantorel::daemon::server
