/*
 * Checks how a block becomes a view with hex hashes, how events become JSON, and how the sender
 * shares that JSON among subscribers. The helpers build blocks from repeated bytes, so expected
 * strings can be worked out without the code under test. The sender tests take `event_json` as the
 * reference for both text and size, so they rely on the encoding tests before them.
 */
#include "daemon/server/node_event.hpp"

#include <gtest/gtest.h>

namespace vantorel::daemon::server {
namespace {

// A different byte for each field exposes swapped fields, but a reversed byte order would go
// unnoticed.
Hash32 filled(std::uint8_t b) {
  Hash32 h;
  h.fill(b);
  return h;
}

// Record `i` adds `i` to each base value, so record 1 has anchor 0x11, nullifier 0x21, fee 11 and
// flags 1. Hash bytes differ between fields only up to 16 records: the anchor of record 16 is
// 0x20, the nullifier of record 0.
Block sample_block(std::size_t records, std::size_t proof_bytes) {
  Block b;
  b.header.previous_hash = filled(0x01);
  b.header.height = 7;
  b.header.timestamp = 1700000000;
  b.header.state_root = filled(0xab);
  b.header.transactions_count = 5;  // deliberately not the record count
  b.header.aggregate_proof_hash = filled(0xff);
  b.header.difficulty_bits = 0x1F07FFFF;
  b.header.nonce = 9;
  for (std::size_t i = 0; i < records; ++i) {
    PublicInputs p;
    p.anchor = filled(static_cast<std::uint8_t>(0x10 + i));
    p.nullifier = filled(static_cast<std::uint8_t>(0x20 + i));
    p.output_commitment = filled(static_cast<std::uint8_t>(0x30 + i));
    p.fee = 10 + i;
    p.flags = i;
    b.public_inputs.push_back(p);
  }
  b.aggregate_proof.assign(proof_bytes, 0x5a);
  return b;
}

std::string hex_of(std::uint8_t b) {
  static const char* digits = "0123456789abcdef";
  // Braces make a string of these two characters; parentheses would select the constructor that
  // takes a count and a fill character.
  std::string pair{digits[b >> 4], digits[b & 15]};
  std::string out;
  for (int i = 0; i < 32; ++i) out += pair;
  return out;
}

TEST(BlockView, FromBlock) {
  const Block b = sample_block(2, 3);
  const BlockView v = block_view_from_block(b);
  EXPECT_EQ(v.height, 7u);
  EXPECT_EQ(v.previous_hash, hex_of(0x01));
  EXPECT_EQ(v.timestamp, 1700000000u);
  EXPECT_EQ(v.state_root, hex_of(0xab));
  EXPECT_EQ(v.transactions_count, 5u);
  EXPECT_EQ(v.aggregate_proof_hash, hex_of(0xff));
  // 128 + 224 + 3 = 355 bytes, while the serialized block is 8 bytes longer, at 363.
  EXPECT_EQ(v.total_size_bytes, 128u + 2 * 112u + 3u);
  EXPECT_EQ(v.total_size_bytes + 8, b.to_bytes().size());
  ASSERT_EQ(v.public_inputs.size(), 2u);
  EXPECT_EQ(v.public_inputs[1], (PublicInputsView{hex_of(0x11), hex_of(0x21), hex_of(0x31), 11, 1}));
}

TEST(BlockView, AssemblerSizedBlock) {
  // 128 + 112 + 150000; without the record the 112 drops out.
  EXPECT_EQ(block_view_from_block(sample_block(1, 150000)).total_size_bytes, 150240u);
  EXPECT_EQ(block_view_from_block(sample_block(0, 150000)).total_size_bytes, 150128u);
}

TEST(BlockView, Json) {
  const std::string json = block_view_json(block_view_from_block(sample_block(1, 0)));
  EXPECT_EQ(json, "{\"height\":7,\"previous_hash\":\"" + hex_of(0x01) + "\",\"timestamp\":1700000000,\"state_root\":\"" +
                      hex_of(0xab) + "\",\"transactions_count\":5,\"aggregate_proof_hash\":\"" + hex_of(0xff) +
                      "\",\"total_size_bytes\":240,\"public_inputs\":[{\"anchor\":\"" + hex_of(0x10) +
                      "\",\"nullifier\":\"" + hex_of(0x20) + "\",\"output_commitment\":\"" + hex_of(0x30) +
                      "\",\"fee\":10,\"flags\":0}]}");
  // With no records the key stays, holding an empty array.
  EXPECT_NE(block_view_json(block_view_from_block(sample_block(0, 0))).find("\"public_inputs\":[]}"), std::string::npos);
}

TEST(NodeEventJson, EachKind) {
  EXPECT_EQ(event_json(TxAccepted{hex_of(0x0c), 25}),
            "{\"event\":\"tx_accepted\",\"data\":{\"tx_hash\":\"" + hex_of(0x0c) + "\",\"fee\":25}}");
  // The largest 64-bit value must keep all its digits; going through a double would round it.
  EXPECT_EQ(event_json(ChainReorg{3, 18446744073709551615ull}),
            "{\"event\":\"chain_reorg\",\"data\":{\"old_height\":3,\"new_height\":18446744073709551615}}");
  const BlockView v = block_view_from_block(sample_block(0, 1));
  EXPECT_EQ(event_json(NewBlock{v}), "{\"event\":\"new_block\",\"data\":" + block_view_json(v) + "}");
}

TEST(EventSender, EncodesEachEventOnceForEverySubscriber) {
  const EventSender events(EVENT_CHANNEL_CAPACITY);
  // Nobody subscribed: the event comes back and nothing is kept.
  const NodeEvent lost = TxAccepted{hex_of(0x01), 3};
  auto r = events.send(lost);
  ASSERT_TRUE(std::holds_alternative<broadcast::SendError<NodeEvent>>(r));
  EXPECT_EQ(std::get<broadcast::SendError<NodeEvent>>(r).value, lost);
  EXPECT_EQ(events.held_bytes(), 0u);

  auto a = events.subscribe();
  auto b = events.subscribe();
  const NodeEvent block = NewBlock{block_view_from_block(sample_block(40, 10))};
  EXPECT_EQ(std::get<std::size_t>(events.send(block)), 2u);
  const std::string expected = event_json(block);
  EXPECT_EQ(events.held_bytes(), expected.size());  // held without spare capacity
  // `get_if` returns pointers into these variants, so both must stay named locals until the last
  // comparison.
  auto got_a = a.try_recv();
  auto got_b = b.try_recv();
  const auto* text_a = std::get_if<EventText>(&got_a);
  const auto* text_b = std::get_if<EventText>(&got_b);
  ASSERT_TRUE(text_a != nullptr && text_b != nullptr);
  EXPECT_EQ(**text_a, expected);
  EXPECT_EQ(text_a->get(), text_b->get());  // one text, shared
  // `got_a` and `got_b` still hold the text here, so this counts what the channel keeps, not what
  // is alive.
  EXPECT_EQ(events.held_bytes(), 0u);        // read by both: released
}

TEST(EventSender, BigBlocksArePushedOutByTheByteCeiling) {
  const NodeEvent block = NewBlock{block_view_from_block(sample_block(200, 10))};
  const std::size_t size = event_json(block).size();
  const EventSender events(EVENT_CHANNEL_CAPACITY, 3 * size);
  // Subscribing has to come before the sends, since an event sent to nobody is not kept.
  auto slow = events.subscribe();
  for (int i = 0; i < 5; ++i) (void)events.send(block);
  // Room for three texts and five sent: the fourth and fifth each push out the oldest, so the
  // reader is told it missed two.
  EXPECT_EQ(events.held_bytes(), 3 * size);
  EXPECT_EQ(slow.try_recv(), (std::variant<EventText, broadcast::Empty, broadcast::Lagged, broadcast::Closed>(
                                 broadcast::Lagged{2})));
}

}  // namespace
}  // namespace vantorel::daemon::server
