// The broadcast channel under threads: several senders, receivers waiting on a multi-threaded
// io_context, and a receiver that falls behind.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>
#include <thread>

#include "daemon/broadcast.hpp"

namespace vantorel::daemon::broadcast {
namespace {

// `seq` counts up from 0 separately for each sender, so order can be checked per sender; the order
// between different senders is left open.
struct Item {
  int sender;
  int seq;
};

TEST(BroadcastConcurrent, ReceiversSeeEachSendersValuesInOrder) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 2000;
  constexpr int kReceivers = 3;
  asio::io_context io;
  Sender<Item> tx(1024);
  std::atomic<int> subscribed{0};
  std::atomic<int> done{0};
  // Starting at -1 lets the first value, seq 0, pass the check below. Row r is written by receiver
  // r alone, so plain ints do, and the main thread reads the totals only after the joins.
  std::vector<std::vector<int>> last(kReceivers, std::vector<int>(kSenders, -1));
  std::vector<std::uint64_t> received(kReceivers, 0), lagged(kReceivers, 0);
  std::atomic<bool> order_ok{true};

  for (int r = 0; r < kReceivers; ++r) {
    // Four threads run this context; the strand keeps one receiver's steps from overlapping. `r`
    // is captured by value because the loop variable changes while the coroutine runs.
    asio::co_spawn(asio::make_strand(io), [&, r]() -> asio::awaitable<void> {
      auto rx = tx.subscribe();
      // Counted only after subscribe(): the main thread waits for all three before sending. A
      // value sent earlier would be neither received nor reported as lag, so the sum would stay
      // below 8,000 and the loop would not end.
      ++subscribed;
      while (received[r] + lagged[r] < std::uint64_t{kSenders} * kPerSender) {
        auto v = co_await rx.recv();
        if (auto* item = std::get_if<Item>(&v)) {
          // `<=` catches a repeated value as well as a reordered one. Gaps are allowed here, since
          // lag may skip values; the totals account for those.
          if (item->seq <= last[r][item->sender]) order_ok = false;
          last[r][item->sender] = item->seq;
          ++received[r];
        } else if (auto* lag = std::get_if<Lagged>(&v)) {
          lagged[r] += lag->missed;
        } else {
          break;
        }
      }
      ++done;
    }, asio::detached);
  }
  std::vector<std::thread> runners;
  for (int i = 0; i < 4; ++i) runners.emplace_back([&] { io.run(); });
  while (subscribed < kReceivers) std::this_thread::yield();

  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kPerSender; ++i) (void)tx.send(Item{s, i});
    });
  }
  for (auto& t : senders) t.join();
  for (auto& t : runners) t.join();  // run() returns once every receiver has finished
  EXPECT_EQ(done, kReceivers);
  EXPECT_TRUE(order_ok);
  for (int r = 0; r < kReceivers; ++r) {
    EXPECT_EQ(received[r] + lagged[r], std::uint64_t{kSenders} * kPerSender);
    // Whatever was missed is exactly what was reported as lag.
  }
}

TEST(BroadcastConcurrent, WaitingReceiverWakesForAValueSentFromAnotherThread) {
  // `ready` is set before the receive starts, so the send may land before or after the receiver
  // begins to wait. Repeating the round gives both timings a chance. -1 equals no round, so a
  // value that was not delivered fails the check.
  for (int round = 0; round < 200; ++round) {
    asio::io_context io;
    Sender<int> tx(4);
    std::atomic<int> got{-1};
    std::atomic<bool> ready{false};
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto rx = tx.subscribe();
      ready = true;
      auto v = co_await rx.recv();
      got = std::get<int>(v);
    }, asio::detached);
    std::thread runner([&] { io.run(); });
    while (!ready) std::this_thread::yield();
    (void)tx.send(round);
    runner.join();
    ASSERT_EQ(got, round);
  }
}

TEST(BroadcastConcurrent, SlowReceiverLagsWhileSendsNeverWait) {
  Sender<int> tx(1024);
  // Subscribed before the first send and not read until the sender is joined: if send() waited for
  // room, the join would hang.
  auto slow = tx.subscribe();
  std::thread sender([&] {
    for (int i = 0; i < 5000; ++i) (void)tx.send(i);
  });
  sender.join();
  auto first = slow.try_recv();
  ASSERT_TRUE(std::holds_alternative<Lagged>(first));
  // Of values 0 to 4999 the ring keeps the last 1,024, so 0 to 3975 are lost: 3,976 missed, and
  // the next read gives 3976.
  EXPECT_EQ(std::get<Lagged>(first).missed, 5000u - 1024u);
  EXPECT_EQ(std::get<int>(slow.try_recv()), 5000 - 1024);
}

// Receivers that leave part-way and receivers stopped from another thread, under a byte ceiling
// that keeps dropping values early: once all are gone, nothing is held and every value is freed.
TEST(BroadcastConcurrent, ValuesAreReleasedWhileReceiversLeaveAndAreStopped) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 5000;
  constexpr int kLeaving = 4;   // read some values, then end
  constexpr int kStopped = 4;   // read until stopped from another thread
  // Static because a local class cannot use the automatic variables of its function.
  static std::atomic<int> live{0};
  struct Counted {
    Counted() { ++live; }
    ~Counted() { --live; }
  };
  asio::io_context io;
  // 200 bytes are reached long before 1,024 slots, so it is the byte ceiling that drops values
  // here.
  Sender<std::shared_ptr<Counted>> tx(1024, 25 * 8);  // at most 25 values of 8 bytes
  std::vector<std::optional<Receiver<std::shared_ptr<Counted>>>> stopped;
  for (int i = 0; i < kStopped; ++i) stopped.emplace_back(tx.subscribe());
  std::atomic<int> subscribed{0}, ended{0};
  for (int r = 0; r < kLeaving; ++r) {
    asio::co_spawn(asio::make_strand(io), [&, r]() -> asio::awaitable<void> {
      auto rx = tx.subscribe();
      ++subscribed;
      std::uint64_t seen = 0;
      // The receivers aim at 1,000, 2,000, 3,000 and 4,000 of the 20,000 values, missed ones
      // included, so they can leave while sending goes on.
      while (seen < std::uint64_t{1000} * (r + 1)) {
        auto v = co_await rx.recv();
        if (std::holds_alternative<std::shared_ptr<Counted>>(v)) ++seen;
        else if (auto* lag = std::get_if<Lagged>(&v)) seen += lag->missed;
        else break;
      }
      ++ended;
    }, asio::detached);
  }
  for (auto& rx : stopped) {
    // `stopped` is completely filled before this loop; growing it later would move the receivers
    // these coroutines refer to.
    asio::co_spawn(asio::make_strand(io), [&]() -> asio::awaitable<void> {
      for (;;) {
        auto v = co_await rx->recv();
        if (std::holds_alternative<Closed>(v)) break;
      }
      ++ended;
    }, asio::detached);
  }
  std::vector<std::thread> runners;
  for (int i = 0; i < 4; ++i) runners.emplace_back([&] { io.run(); });
  while (subscribed < kLeaving) std::this_thread::yield();

  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerSender; ++i) (void)tx.send(std::make_shared<Counted>(), 8);
    });
  }
  threads.emplace_back([&] {
    for (auto& rx : stopped) {
      // The pauses spread the stops over the sending instead of ending all four receivers at once.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      rx->stop();
    }
  });
  for (auto& t : threads) t.join();
  for (auto& t : runners) t.join();
  EXPECT_EQ(ended, kLeaving + kStopped);
  // `stopped` still owns its Receiver objects and `tx` is still alive, so these zeros must come
  // from stop() and from the leaving receivers, not from destroying the channel.
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_EQ(tx.held_values(), 0u);
  EXPECT_EQ(tx.held_bytes(), 0u);
  EXPECT_EQ(live, 0);
}

}  // namespace
}  // namespace vantorel::daemon::broadcast
