#include "daemon/broadcast.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantorel::daemon::broadcast {
namespace {

using R = std::variant<int, Empty, Lagged, Closed>;

TEST(Broadcast, NoSubscriberHandsTheValueBack) {
  Sender<std::string> tx(4);
  auto r = tx.send("lost");
  ASSERT_TRUE(std::holds_alternative<SendError<std::string>>(r));
  EXPECT_EQ(std::get<SendError<std::string>>(r).value, "lost");
  // A receiver made afterwards does not see it.
  auto rx = tx.subscribe();
  EXPECT_TRUE(std::holds_alternative<Empty>(rx.try_recv()));
}

TEST(Broadcast, EveryReceiverGetsEveryLaterValueInOrder) {
  Sender<int> tx(8);
  auto a = tx.subscribe();
  EXPECT_EQ(std::get<std::size_t>(tx.send(1)), 1u);
  auto b = tx.subscribe();
  EXPECT_EQ(std::get<std::size_t>(tx.send(2)), 2u);
  EXPECT_EQ(std::get<std::size_t>(tx.send(3)), 2u);
  EXPECT_EQ(a.try_recv(), R(1));
  EXPECT_EQ(a.try_recv(), R(2));
  EXPECT_EQ(a.try_recv(), R(3));
  EXPECT_EQ(a.try_recv(), R(Empty{}));
  EXPECT_EQ(b.try_recv(), R(2));
  EXPECT_EQ(b.try_recv(), R(3));
  EXPECT_EQ(b.try_recv(), R(Empty{}));
}

TEST(Broadcast, FullRingIsNotLag) {
  Sender<int> tx(4);
  auto rx = tx.subscribe();
  for (int i = 0; i < 4; ++i) (void)tx.send(i);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rx.try_recv(), R(i));
}

TEST(Broadcast, LagIsReportedOnceThenOldestKeptValue) {
  Sender<int> tx(4);
  auto rx = tx.subscribe();
  for (int i = 0; i < 7; ++i) (void)tx.send(i);  // 0..2 overwritten
  EXPECT_EQ(rx.try_recv(), R(Lagged{3}));
  EXPECT_EQ(rx.try_recv(), R(3));
  EXPECT_EQ(rx.try_recv(), R(4));
  (void)tx.send(7);
  EXPECT_EQ(rx.try_recv(), R(5));
  EXPECT_EQ(rx.try_recv(), R(6));
  EXPECT_EQ(rx.try_recv(), R(7));
  EXPECT_EQ(rx.try_recv(), R(Empty{}));
}

TEST(Broadcast, LagAtTheDaemonCapacity) {
  Sender<int> tx(1024);
  auto slow = tx.subscribe();
  auto fast = tx.subscribe();
  for (int i = 0; i < 1024; ++i) {
    (void)tx.send(i);
    EXPECT_EQ(fast.try_recv(), R(i));
  }
  (void)tx.send(1024);  // the 1,025th unread value: `slow` is now more than 1,024 behind
  EXPECT_EQ(slow.try_recv(), R(Lagged{1}));
  EXPECT_EQ(slow.try_recv(), R(1));
  EXPECT_EQ(fast.try_recv(), R(1024));
}

TEST(Broadcast, ClosedAfterTheLastSenderOnceDrained) {
  std::optional<Sender<int>> tx(std::in_place, 4);
  auto rx = tx->subscribe();
  std::optional<Sender<int>> copy(*tx);
  (void)tx->send(1);
  tx.reset();
  EXPECT_EQ(rx.try_recv(), R(1));
  EXPECT_EQ(rx.try_recv(), R(Empty{}));  // a copy still sends
  copy.reset();
  EXPECT_EQ(rx.try_recv(), R(Closed{}));
}

TEST(Broadcast, DroppedReceiverStopsCounting) {
  Sender<int> tx(4);
  {
    auto rx = tx.subscribe();
    EXPECT_EQ(tx.receiver_count(), 1u);
  }
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_TRUE(std::holds_alternative<SendError<int>>(tx.send(1)));
}

TEST(Broadcast, AsyncReceiveWaitsForTheNextValue) {
  asio::io_context io;
  Sender<int> tx(4);
  std::vector<std::variant<int, Lagged, Closed>> got;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto rx = tx.subscribe();
    for (int i = 0; i < 3; ++i) got.push_back(co_await rx.recv());
  }, asio::detached);
  io.poll();  // everything ready runs; the receive is left waiting
  EXPECT_TRUE(got.empty());
  (void)tx.send(10);
  (void)tx.send(11);
  io.restart();
  io.poll();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<int>(got[0]), 10);
  EXPECT_EQ(std::get<int>(got[1]), 11);
  (void)tx.send(12);
  io.restart();
  io.run();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(std::get<int>(got[2]), 12);
}

}  // namespace
}  // namespace vantorel::daemon::broadcast
