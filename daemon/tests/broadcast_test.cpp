#include "daemon/broadcast.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::daemon::broadcast {
namespace {

using R = std::variant<int, Empty, Lagged, Closed>;

TEST(Broadcast, NoSubscriberHandsTheValueBack) {
  Sender<std::string> tx(4);
  auto r = tx.send("lost");
  ASSERT_TRUE(std::holds_alternative<SendError<std::string>>(r));
  EXPECT_EQ(std::get<SendError<std::string>>(r).value, "lost");
  EXPECT_EQ(tx.held_values(), 0u);  // nothing of it is kept
  // A receiver made afterwards does not see it.
  auto rx = tx.subscribe();
  EXPECT_TRUE(std::holds_alternative<Empty>(rx.try_recv()));
}

TEST(Broadcast, ValueIsReleasedOnceEveryReceiverReadItOrLeft) {
  Sender<std::shared_ptr<int>> tx(8);
  auto a = tx.subscribe();
  std::optional<Receiver<std::shared_ptr<int>>> b(tx.subscribe());
  std::weak_ptr<int> first, second;
  {
    auto one = std::make_shared<int>(1), two = std::make_shared<int>(2);
    first = one;
    second = two;
    (void)tx.send(std::move(one), 10);
    (void)tx.send(std::move(two), 20);
  }
  EXPECT_EQ(tx.held_values(), 2u);
  EXPECT_EQ(tx.held_bytes(), 30u);
  {
    auto got = a.try_recv();
    EXPECT_EQ(std::get<std::shared_ptr<int>>(got), first.lock());  // the same value, not a copy of it
  }
  EXPECT_EQ(tx.held_values(), 2u);  // b has not read it yet
  (void)b->try_recv();
  EXPECT_EQ(tx.held_values(), 1u);
  EXPECT_EQ(tx.held_bytes(), 20u);
  EXPECT_TRUE(first.expired());
  b.reset();  // leaves with the second value unread
  EXPECT_EQ(tx.held_values(), 1u);
  (void)a.try_recv();
  EXPECT_EQ(tx.held_values(), 0u);
  EXPECT_EQ(tx.held_bytes(), 0u);
  EXPECT_TRUE(second.expired());
  // The last receiver leaving releases what it had not read.
  (void)tx.send(std::make_shared<int>(3), 5);
  { auto gone = std::move(a); }
  EXPECT_EQ(tx.held_values(), 0u);
  EXPECT_EQ(tx.held_bytes(), 0u);
}

TEST(Broadcast, ByteCeilingDropsTheOldestValuesEarly) {
  struct Case {
    std::vector<std::size_t> sizes;  // bytes of values 0, 1, ... sent to one receiver that reads later
    std::uint64_t missed;            // the lag it then sees
    std::size_t held_bytes;          // what stays held
  };
  const Case cases[] = {
      {{4, 4}, 0, 8},             // within the ceiling of 10
      {{4, 4, 4}, 1, 8},          // the third pushes out the first
      {{2, 2, 2, 9}, 3, 9},       // one value takes almost all
      {{3, 25}, 1, 25},           // the newest is held even above the ceiling
      {{25, 1, 1}, 1, 2},         // and dropped like any other
      {{1, 1, 1, 1, 1, 1}, 2, 4}, // four slots: the count limit still applies
  };
  for (const Case& c : cases) {
    Sender<int> tx(4, 10);
    auto rx = tx.subscribe();
    for (std::size_t i = 0; i < c.sizes.size(); ++i) (void)tx.send(static_cast<int>(i), c.sizes[i]);
    EXPECT_EQ(tx.held_bytes(), c.held_bytes) << c.sizes.size();
    if (c.missed > 0) {
      EXPECT_EQ(rx.try_recv(), R(Lagged{c.missed})) << c.sizes.size();
    }
    for (std::size_t i = c.missed; i < c.sizes.size(); ++i) EXPECT_EQ(rx.try_recv(), R(static_cast<int>(i)));
    EXPECT_EQ(rx.try_recv(), R(Empty{}));
    EXPECT_EQ(tx.held_bytes(), 0u);
  }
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

TEST(Broadcast, StopEndsAWaitingReceiveAndForgetsTheReceiver) {
  asio::io_context io;
  Sender<int> tx(4);
  std::optional<std::variant<int, Lagged, Closed>> got;
  std::optional<Receiver<int>> rx(tx.subscribe());
  (void)tx.send(1);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    got = co_await rx->recv();  // 1
    got = co_await rx->recv();  // waits
  }, asio::detached);
  io.poll();
  EXPECT_FALSE(got.has_value() && std::holds_alternative<Closed>(*got));
  rx->stop();
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_TRUE(std::holds_alternative<SendError<int>>(tx.send(2)));
  io.restart();
  io.run();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(std::holds_alternative<Closed>(*got));
  EXPECT_EQ(rx->try_recv(), R(Closed{}));
  rx.reset();  // leaving after a stop does not count the receiver twice
  auto other = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 1u);
}

}  // namespace
}  // namespace vantorel::daemon::broadcast
