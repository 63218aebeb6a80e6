#include "node/peer_registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel {
namespace {

Hash32 hash_of(std::uint8_t b) {
  Hash32 h{};
  h.fill(b);
  return h;
}

std::string addr(int i) { return "10.0.0." + std::to_string(i) + ":9000"; }

// Every frame now waiting in the queue, and whether the queue has ended.
std::vector<Bytes> take_all(QueueReceiver& r, QueueEnd* end = nullptr) {
  std::vector<Bytes> out;
  while (auto next = r.try_receive()) {
    if (next->end != QueueEnd::Open) {
      if (end) *end = next->end;
      break;
    }
    out.push_back(*next->frame);
  }
  return out;
}

TEST(PeerTable, RecordsUpdatesAndStopsRecordingAtItsLimit) {
  PeerTable table;
  EXPECT_FALSE(table.is_banned("never-seen:1"));
  for (int i = 0; i < 99; ++i) table.update_peer_tip(addr(i), 1, hash_of(1));
  EXPECT_EQ(table.size(), 99u);

  table.update_peer_tip(addr(99), 7, hash_of(7));  // the 100th entry
  EXPECT_EQ(table.find(addr(99)), (PeerInfo{addr(99), 7, hash_of(7), 100, false}));

  table.update_peer_tip(addr(100), 8, hash_of(8));  // table full: not recorded
  EXPECT_EQ(table.size(), MAX_PEERS);
  EXPECT_FALSE(table.find(addr(100)).has_value());
  EXPECT_FALSE(table.is_banned(addr(100)));

  table.update_peer_tip(addr(3), 42, hash_of(9));  // a recorded address is still updated
  EXPECT_EQ(table.find(addr(3)), (PeerInfo{addr(3), 42, hash_of(9), INITIAL_PEER_SCORE, false}));
}

struct Fixture {
  std::shared_ptr<PeerTable> table = std::make_shared<PeerTable>();
  PeerManager manager{table};
};

TEST(PeerManager, BroadcastWithAnEmptyRegistryDoesNothing) {
  Fixture f;
  f.manager.broadcast_message(BroadcastTx{{1, 2, 3}});
  EXPECT_EQ(f.manager.registered_count(), 0u);
}

TEST(PeerManager, BroadcastSharesOneEncodedFrameAndSkipsADeadQueue) {
  Fixture f;
  auto a = make_outgoing_queue();
  auto b = make_outgoing_queue();
  auto c = make_outgoing_queue();
  f.manager.register_peer("a", a.sender);
  f.manager.register_peer("b", b.sender);
  f.manager.register_peer("c", c.sender);
  { QueueReceiver gone = std::move(b.receiver); }  // b's connection has ended

  const P2pMessage msg = BroadcastBlock{Bytes(1000, 0xAB)};
  f.manager.broadcast_message(msg);

  auto got_a = a.receiver.try_receive();
  auto got_c = c.receiver.try_receive();
  ASSERT_TRUE(got_a && got_a->frame && got_c && got_c->frame);
  EXPECT_EQ(*got_a->frame, std::get<Bytes>(encode_frame(msg)));
  EXPECT_EQ(got_a->frame.get(), got_c->frame.get());  // one immutable frame for every peer
  EXPECT_TRUE(take_all(a.receiver).empty());          // exactly one copy each
  EXPECT_TRUE(take_all(c.receiver).empty());
  // The dead queue's entry is gone; the live ones stay.
  EXPECT_FALSE(f.manager.holds("b", b.sender));
  EXPECT_EQ(f.manager.registered_count(), 2u);
}

TEST(PeerManager, AMessageReachesTheAddressItCameFrom) {
  Fixture f;
  auto origin = make_outgoing_queue();
  f.manager.register_peer("origin:9000", origin.sender);
  f.manager.broadcast_message(BroadcastTx{{7}});
  EXPECT_EQ(take_all(origin.receiver).size(), 1u);
}

TEST(PeerManager, ASecondRegistrationReplacesAndDropsTheFirstHandle) {
  Fixture f;
  auto first = make_outgoing_queue();
  auto second = make_outgoing_queue();
  f.manager.register_peer("p", std::move(first.sender));  // the registry holds the only handle
  f.manager.register_peer("p", second.sender);
  EXPECT_EQ(f.manager.registered_count(), 1u);
  EXPECT_TRUE(f.manager.holds("p", second.sender));

  QueueEnd first_end = QueueEnd::Open;
  take_all(first.receiver, &first_end);
  EXPECT_EQ(first_end, QueueEnd::SendersGone);  // its writer would stop now

  f.manager.broadcast_message(GetBlocks{1, 2});
  EXPECT_EQ(take_all(second.receiver).size(), 1u);
}

TEST(PeerManager, UnregisterRemovesOnlyTheConnectionsOwnEntry) {
  Fixture f;
  auto old_conn = make_outgoing_queue();
  auto new_conn = make_outgoing_queue();
  f.manager.register_peer("p", old_conn.sender);
  f.manager.register_peer("p", new_conn.sender);  // a reconnect under the same address

  f.manager.unregister_peer("p", old_conn.sender);  // the old connection ends late
  EXPECT_TRUE(f.manager.holds("p", new_conn.sender));

  f.manager.unregister_peer("q", new_conn.sender);  // unknown address: nothing
  EXPECT_EQ(f.manager.registered_count(), 1u);

  f.manager.unregister_peer("p", new_conn.sender);
  EXPECT_EQ(f.manager.registered_count(), 0u);
}

TEST(PeerManager, AFullQueueDropsItsPeer) {
  Fixture f;
  int dropped = 0;
  // A peer that reads nothing: its queue holds at most two frames of a 100-byte transaction.
  const std::size_t frame_size = std::get<Bytes>(encode_frame(BroadcastTx{Bytes(100, 0xAB)})).size();
  auto stalled = make_outgoing_queue(2 * frame_size, [&dropped] { ++dropped; });
  auto healthy = make_outgoing_queue();
  f.manager.register_peer("stalled", stalled.sender);
  f.manager.register_peer("healthy", healthy.sender);

  for (int i = 0; i < 2; ++i) f.manager.broadcast_message(BroadcastTx{Bytes(100, 0xAB)});
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(f.manager.registered_count(), 2u);

  f.manager.broadcast_message(BroadcastTx{Bytes(100, 0xAB)});  // one frame too many
  EXPECT_EQ(dropped, 1);                                       // its connection is told to close
  EXPECT_FALSE(f.manager.holds("stalled", stalled.sender));    // and it gets no more broadcasts
  EXPECT_TRUE(f.manager.holds("healthy", healthy.sender));
  QueueEnd end = QueueEnd::Open;
  EXPECT_TRUE(take_all(stalled.receiver, &end).empty());
  EXPECT_EQ(end, QueueEnd::Overflowed);
  EXPECT_EQ(take_all(healthy.receiver).size(), 3u);

  // Its session's own unregister afterwards is harmless.
  f.manager.unregister_peer("stalled", stalled.sender);
  EXPECT_EQ(f.manager.registered_count(), 1u);
}

TEST(PeerManager, AnUnencodableMessageIsDropped) {
  Fixture f;
  auto q = make_outgoing_queue();
  f.manager.register_peer("p", q.sender);
  f.manager.broadcast_message(Hello{PROTOCOL_VERSION, P2P_MAGIC, std::string("\xc3\x28", 2), 0, {}});
  EXPECT_TRUE(take_all(q.receiver).empty());
  EXPECT_TRUE(f.manager.holds("p", q.sender));
}

}  // namespace
}  // namespace vantorel
