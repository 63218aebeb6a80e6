#include "protocol/record_slab.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace vantorel {
namespace {

TEST(RecordSlab, HandsOutDistinctAlignedSlotsUntilFullThenTheMostRecentlyGivenBack) {
  RecordSlab slab(100, 3);
  std::vector<void*> taken;
  for (int i = 0; i < 3; ++i) {
    void* p = slab.take();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
    EXPECT_TRUE(slab.owns(p));
    std::memset(p, 0xAB, 100);  // the whole record fits
    taken.push_back(p);
  }
  EXPECT_EQ(std::set<void*>(taken.begin(), taken.end()).size(), 3u);
  EXPECT_EQ(slab.take(), nullptr);

  slab.give_back(taken[0]);
  slab.give_back(taken[2]);
  EXPECT_EQ(slab.take(), taken[2]);
  EXPECT_EQ(slab.take(), taken[0]);
  EXPECT_EQ(slab.take(), nullptr);
  for (void* p : taken) slab.give_back(p);
}

TEST(RecordSlab, OwnsOnlyTheStartsOfItsOwnSlots) {
  RecordSlab slab(100, 2);
  RecordSlab other(100, 2);
  unsigned char* p = static_cast<unsigned char*>(slab.take());
  ASSERT_NE(p, nullptr);
  const auto heap = std::make_unique<unsigned char[]>(100);
  void* q = other.take();
  EXPECT_TRUE(slab.owns(p));
  EXPECT_FALSE(slab.owns(p + 1));
  EXPECT_FALSE(slab.owns(heap.get()));
  EXPECT_FALSE(slab.owns(q));
  EXPECT_FALSE(slab.owns(nullptr));
  slab.give_back(p);
  other.give_back(q);
}

TEST(RecordSlab, WithoutRoomNothingIsHandedOut) {
  for (const auto& [bytes, slots] : {std::pair<std::size_t, std::size_t>{100, 0}, {0, 10}}) {
    RecordSlab slab(bytes, slots);
    EXPECT_EQ(slab.take(), nullptr) << bytes << " bytes, " << slots << " slots";
    EXPECT_FALSE(slab.owns(nullptr));
  }
}

#if defined(__SANITIZE_ADDRESS__)
// Like freed heap memory, a slot given back (or never taken) is off limits.
TEST(RecordSlabDeathTest, SlotsNotInUseAreOffLimitsToTheAddressSanitizer) {
  RecordSlab slab(64, 2);
  auto* p = static_cast<unsigned char*>(slab.take());
  ASSERT_NE(p, nullptr);
  p[0] = 1;  // in use: fine
  slab.give_back(p);
  volatile unsigned char* given_back = p;
  EXPECT_DEATH(given_back[0] = 2, "use-after-poison");
  volatile unsigned char* never_taken = p + 64;
  EXPECT_DEATH(never_taken[0] = 2, "use-after-poison");
}
#endif

// Threads take and give back slots as fast as they can, each marking a slot as its own while
// it holds it: a slot handed to two holders at once shows up as a changed mark.
TEST(RecordSlab, NoSlotHasTwoHoldersAtOnce) {
  constexpr unsigned kThreads = 8;
  constexpr int kRounds = 20000;
  RecordSlab slab(sizeof(std::uint64_t), 5);  // fewer slots than threads: some find none
  std::atomic<bool> shared{false};
  std::atomic<std::uint64_t> found_none{0};
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        auto* slot = static_cast<std::uint64_t*>(slab.take());
        if (slot == nullptr) {
          ++found_none;
          continue;
        }
        const std::uint64_t mark = (std::uint64_t{t} << 32) | static_cast<std::uint32_t>(i);
        *slot = mark;
        std::this_thread::yield();
        if (*slot != mark) shared = true;
        slab.give_back(slot);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(shared.load());
  // All five slots are free again.
  std::vector<void*> all;
  while (void* p = slab.take()) all.push_back(p);
  EXPECT_EQ(all.size(), 5u);
  for (void* p : all) slab.give_back(p);
}

}  // namespace
}  // namespace vantorel
