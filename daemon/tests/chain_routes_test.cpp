/*
 * Checks the chain tip and block lookup routes by calling them directly, with no server or socket
 * between. Each test starts from a new store in its own temporary directory, wrapped in a
 * NodeState; blocks are committed straight into that store, and the replies are then compared by
 * status, body text and content type.
 */
#include "daemon/server/chain_routes.hpp"

#include <gtest/gtest.h>

#include "daemon/tests/daemon_process.hpp"
#include "protocol/hex.hpp"

namespace vantorel::daemon::server {
namespace {

class ChainRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = ChainStore::open(dir_.file("chain.mdb"));
    ASSERT_TRUE(opened.ok());
    state_.emplace(NodeState{opened.value(), std::make_shared<Mempool>(10), EventSender(EVENT_CHANNEL_CAPACITY)});
  }

  // A block with one record. Callers pass a different nullifier byte for each block, while the
  // commitment is the same in all of them.
  static Block block_at(std::uint64_t height, std::uint8_t nullifier_byte) {
    Block b;
    b.header.height = height;
    b.header.transactions_count = 1;
    PublicInputs p;
    p.nullifier.fill(nullifier_byte);
    p.output_commitment.fill(0x77);
    p.fee = 12;
    b.public_inputs.push_back(p);
    b.aggregate_proof = {1, 2, 3};
    return b;
  }

  // The segment goes in still percent-encoded, as it would stand in the URL, so decoding and
  // number parsing are both exercised.
  Reply get_block(const std::string& segment) {
    Request req;
    return block_route(*state_, RouteInput{req, {PathParam{"height", segment}}});
  }

  // Declared before `state_`, so it is destroyed after it: the directory outlives the store opened
  // inside it.
  testing::TempDir dir_;
  std::optional<NodeState> state_;
};

TEST_F(ChainRoutes, TipOfANewStore) {
  const auto r = chain_tip_handler(*state_);
  const auto& tip = std::get<ChainTipResponse>(r);
  EXPECT_EQ(tip.height, 0u);
  EXPECT_EQ(tip.tip_hash, std::string(64, '0'));
  EXPECT_EQ(tip.state_root, hex::encode(state_->store.empty_subtree_hashes()[32]));
  EXPECT_EQ(tip.note_count, 0u);
  const Reply reply = chain_tip_route(*state_, RouteInput{Request{}, {}});
  EXPECT_EQ(reply.response.result_int(), 200u);
  // The body is compared as literal text, which fixes the field order and keeps the numbers
  // unquoted.
  EXPECT_EQ(reply.response.body(), "{\"height\":0,\"tip_hash\":\"" + std::string(64, '0') + "\",\"state_root\":\"" +
                                       tip.state_root + "\",\"note_count\":0}");
}

TEST_F(ChainRoutes, TipAndBlocksAfterCommits) {
  const Block b5 = block_at(5, 0x05);
  // Heights 1 and 5 leave a gap, which shows that the tip is the last committed block and that the
  // note count is 2, one per record, rather than the height.
  ASSERT_TRUE(state_->store.apply_block(block_at(1, 0x01)).ok());
  ASSERT_TRUE(state_->store.apply_block(b5).ok());
  const auto result = chain_tip_handler(*state_);
  const auto& tip = std::get<ChainTipResponse>(result);
  EXPECT_EQ(tip.height, 5u);
  EXPECT_EQ(tip.tip_hash, hex::encode(b5.header.hash()));
  EXPECT_EQ(tip.note_count, 2u);

  // "%35" is the encoded digit 5; all four spellings must give the same block.
  for (const char* segment : {"5", "+5", "005", "%35"}) {
    const Reply r = get_block(segment);
    EXPECT_EQ(r.response.result_int(), 200u) << segment;
    EXPECT_EQ(r.response.body(), block_view_json(block_view_from_block(b5))) << segment;
    EXPECT_EQ(r.response[http::field::content_type], "application/json");
  }
}

TEST_F(ChainRoutes, MissingAndRefusedHeights) {
  ASSERT_TRUE(state_->store.apply_block(block_at(1, 0x01)).ok());
  // A segment that parses but has no block gives 404 and shows the parsed number, so "007" becomes
  // 7. One that does not parse gives 400 and shows the text as sent. 18446744073709551615 is the
  // largest 64-bit value, so one more is refused; the byte FF is not valid UTF-8 and fails before
  // any parsing.
  const struct {
    const char* segment;
    unsigned status;
    const char* body;
  } cases[] = {
      {"0", 404, "Block at height 0 not found"},
      {"+7", 404, "Block at height 7 not found"},
      {"007", 404, "Block at height 7 not found"},
      {"18446744073709551615", 404, "Block at height 18446744073709551615 not found"},
      {"-1", 400, "Invalid URL: Cannot parse `-1` to a `u64`"},
      {"18446744073709551616", 400, "Invalid URL: Cannot parse `18446744073709551616` to a `u64`"},
      {"%FF", 400, "Invalid URL: Invalid UTF-8 in `height`"},
  };
  for (const auto& c : cases) {
    const Reply r = get_block(c.segment);
    EXPECT_EQ(r.response.result_int(), c.status) << c.segment;
    EXPECT_EQ(r.response.body(), c.body) << c.segment;
    EXPECT_EQ(r.response[http::field::content_type], "text/plain; charset=utf-8");
  }
}

}  // namespace
}  // namespace vantorel::daemon::server
