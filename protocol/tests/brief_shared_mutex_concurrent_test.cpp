#include "protocol/brief_shared_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorel {
namespace {

// Writers move two plain counters together under the exclusive lock; readers under the shared
// lock must always find them equal, and no two writers may ever be inside at once.
TEST(BriefSharedMutex, WritersExcludeEveryoneAndReadersSeeWholeUpdates) {
  constexpr int kWriters = 4;
  constexpr int kReaders = 4;
  constexpr int kWritesEach = 20000;
  constexpr int kReadsEach = 20000;
  BriefSharedMutex mutex;
  long a = 0;
  long b = 0;
  std::atomic<int> writers_inside{0};
  std::atomic<bool> overlap{false};
  std::atomic<bool> torn{false};
  std::latch start(kWriters + kReaders);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kWritesEach; ++i) {
        std::unique_lock lock(mutex);
        if (writers_inside.fetch_add(1) != 0) overlap = true;
        ++a;
        ++b;
        writers_inside.fetch_sub(1);
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kReadsEach; ++i) {
        std::shared_lock lock(mutex);
        if (writers_inside.load() != 0 || a != b) torn = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(a, static_cast<long>(kWriters) * kWritesEach);
  EXPECT_EQ(b, a);
}

TEST(BriefSharedMutex, TryLockFailsWhileAnotherThreadHoldsIt) {
  BriefSharedMutex mutex;
  auto from_other_thread = [&](auto attempt) {
    bool got = false;
    std::thread([&] { got = attempt(); }).join();
    return got;
  };
  {
    std::shared_lock held(mutex);
    EXPECT_FALSE(from_other_thread([&] { return mutex.try_lock() && (mutex.unlock(), true); }));
    EXPECT_TRUE(from_other_thread([&] { return mutex.try_lock_shared() && (mutex.unlock_shared(), true); }));
  }
  {
    std::unique_lock held(mutex);
    EXPECT_FALSE(from_other_thread([&] { return mutex.try_lock() && (mutex.unlock(), true); }));
    EXPECT_FALSE(from_other_thread([&] { return mutex.try_lock_shared() && (mutex.unlock_shared(), true); }));
  }
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

// A waiter whose retries run out goes to sleep and still gets the lock once it is released,
// seeing what the holder wrote.
TEST(BriefSharedMutex, AWaiterPastItsRetriesGetsTheLockOnRelease) {
  for (const bool shared : {false, true}) {
    BriefSharedMutex mutex;
    int value = 0;
    std::atomic<bool> waiting{false};
    int seen = -1;
    std::unique_lock held(mutex);
    std::thread waiter([&] {
      waiting = true;
      if (shared) {
        std::shared_lock lock(mutex);
        seen = value;
      } else {
        std::unique_lock lock(mutex);
        seen = value;
      }
    });
    while (!waiting.load()) std::this_thread::yield();
    // Far longer than the retries last, so that the waiter is asleep in the lock by now (the
    // outcome checked below is the same either way).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    value = 42;
    held.unlock();
    waiter.join();
    EXPECT_EQ(seen, 42) << (shared ? "shared" : "exclusive");
  }
}

}  // namespace
}  // namespace vantorel
