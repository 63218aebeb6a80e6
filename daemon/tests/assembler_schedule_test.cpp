// The assembler's tick schedule: tick k due at start + k x period, overdue ticks run back to back
// after a slow tick, none skipped, and due times that saturate instead of overflowing. The loop
// runs on an Asio timer over a hand-driven clock, so no test waits for real seconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

#include "daemon/assembler.hpp"

namespace vantorel::daemon {
namespace {

using namespace std::chrono_literals;

// A steady clock that moves only when the test says so.
struct ManualClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ManualClock>;
  [[maybe_unused]] static constexpr bool is_steady = true;

  static inline std::atomic<rep> ticks{0};
  static time_point now() noexcept { return time_point(duration(ticks.load())); }
  static void set(duration d) { ticks.store(d.count()); }
  static void advance(duration d) { ticks.fetch_add(d.count()); }
};

// A due timer completes at once; otherwise the reactor looks at the manual clock again after a
// millisecond of real time.
struct ManualWaitTraits {
  static ManualClock::duration to_wait_duration(const ManualClock::duration& d) {
    return d.count() <= 0 ? ManualClock::duration::zero() : ManualClock::duration(1ms);
  }
  static ManualClock::duration to_wait_duration(const ManualClock::time_point& t) {
    return to_wait_duration(t - ManualClock::now());
  }
};
using ManualTimer = asio::basic_waitable_timer<ManualClock, ManualWaitTraits>;

// Runs the loop until `done` holds (or 10 s of real time pass), then a little longer, so that a
// tick that should not come would have had its chance.
template <class Pred>
void run_until(asio::io_context& io, Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < deadline) io.run_for(5ms);
  io.run_for(20ms);
}

TEST(TickSchedule, TickKIsDueAtStartPlusKPeriods) {
  using TP = std::chrono::steady_clock::time_point;
  const TP start{100s};
  const TickSchedule<TP> s(start, 5s);
  EXPECT_EQ(s.due(0), start);
  EXPECT_EQ(s.due(1), start + 5s);
  EXPECT_EQ(s.due(7), start + 35s);
}

TEST(TickSchedule, DueTimesSaturateAtTheEndOfTheClock) {
  using TP = std::chrono::steady_clock::time_point;
  const TP start{100s};
  const TickSchedule<TP> huge(start, tick_period(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(huge.due(0), start);
  EXPECT_EQ(huge.due(1), TP::max());
  const TickSchedule<TP> normal(start, 5s);
  EXPECT_EQ(normal.due(std::numeric_limits<std::uint64_t>::max()), TP::max());

  EXPECT_EQ(tick_period(5), 5s);
  EXPECT_EQ(tick_period(std::numeric_limits<std::uint64_t>::max()), std::chrono::steady_clock::duration::max());
}

TEST(TickSchedule, OverdueTicksFireBackToBackAfterASlowTick) {
  ManualClock::set(0s);
  std::vector<std::chrono::seconds> fired;  // manual time at each tick
  asio::io_context io;
  auto loop = [&]() -> asio::awaitable<void> {
    ManualTimer timer(co_await asio::this_coro::executor);
    const auto tick = [&] {
      fired.push_back(std::chrono::duration_cast<std::chrono::seconds>(ManualClock::now().time_since_epoch()));
      if (fired.size() == 1) ManualClock::advance(12s);  // the first tick's work takes 12 s
    };
    auto ticks = run_tick_schedule(timer, ManualClock::duration(5s), tick);  // named, as in miner_task
    co_await std::move(ticks);
  };
  asio::co_spawn(io, loop(), asio::detached);

  // Ticks 1 (due at 5) and 2 (due at 10) are overdue when tick 0 ends at 12: both run at once.
  run_until(io, [&] { return fired.size() >= 3; });
  EXPECT_EQ(fired, (std::vector<std::chrono::seconds>{0s, 12s, 12s}));

  // Tick 3 waits for 15, tick 4 for 20; step the clock one second at a time.
  for (int t = 13; t <= 21; ++t) {
    ManualClock::set(std::chrono::seconds(t));
    const std::size_t expected = t >= 20 ? 5 : t >= 15 ? 4 : 3;
    run_until(io, [&] { return fired.size() >= expected; });
  }
  EXPECT_EQ(fired, (std::vector<std::chrono::seconds>{0s, 12s, 12s, 15s, 20s}));
}

TEST(TickSchedule, EveryMissedTickIsRunNoneSkipped) {
  ManualClock::set(0s);
  int ticks = 0;
  asio::io_context io;
  auto loop = [&]() -> asio::awaitable<void> {
    ManualTimer timer(co_await asio::this_coro::executor);
    const auto tick = [&] { ++ticks; };
    auto loop_ticks = run_tick_schedule(timer, ManualClock::duration(1s), tick);
    co_await std::move(loop_ticks);
  };
  asio::co_spawn(io, loop(), asio::detached);
  run_until(io, [&] { return ticks >= 1; });
  EXPECT_EQ(ticks, 1);

  // The runtime was away for 100 periods: ticks 1..100 all run, and then it waits again.
  ManualClock::set(100s);
  run_until(io, [&] { return ticks >= 101; });
  EXPECT_EQ(ticks, 101);
}

}  // namespace
}  // namespace vantorel::daemon
