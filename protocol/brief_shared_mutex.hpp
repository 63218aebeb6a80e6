#pragma once
// A reader-writer lock for sections that last about a microsecond. A thread that finds it taken
// tries again for a few microseconds before it goes to sleep: being put to sleep and woken again
// costs far more than such a wait, and a sleeping thread's core idles meanwhile. Usable with
// std::unique_lock and std::shared_lock like std::shared_mutex.
#include <shared_mutex>

namespace vantorel {

class BriefSharedMutex {
 public:
  BriefSharedMutex() = default;
  BriefSharedMutex(const BriefSharedMutex&) = delete;
  BriefSharedMutex& operator=(const BriefSharedMutex&) = delete;

  void lock() {
    acquire([this] { return mutex_.try_lock(); }, [this] { mutex_.lock(); });
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

  void lock_shared() {
    acquire([this] { return mutex_.try_lock_shared(); }, [this] { mutex_.lock_shared(); });
  }
  bool try_lock_shared() { return mutex_.try_lock_shared(); }
  void unlock_shared() { mutex_.unlock_shared(); }

 private:
  // About 128 pauses: a few microseconds on current x86 cores.
  static constexpr int kTries = 128;
  static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  // Tries up to kTries times, pausing between tries, then blocks.
  template <typename TryOnce, typename Block>
  static void acquire(TryOnce try_once, Block block) {
    for (int i = 0; i < kTries; ++i) {
      if (try_once()) return;
      pause();
    }
    block();
  }

  std::shared_mutex mutex_;
};

}  // namespace vantorel
