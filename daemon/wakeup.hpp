#pragma once
// A wake-up flag for one waiting coroutine: notify() from any thread wakes the current wait(),
// or, when nobody waits yet, makes the next wait() return at once. Several notifies before a
// wait count as one. Waiting holds no thread; the wait is an ordinary pending operation of the
// io_context, so it is discarded with it at shutdown.
#include <memory>

#include "daemon/asio.hpp"

namespace vantorel::daemon {

class Wakeup {
 public:
  explicit Wakeup(asio::any_io_executor executor);

  void notify() const;
  asio::awaitable<void> wait() const;

  // True when both refer to the same flag (copies share it).
  bool same_as(const Wakeup& other) const { return state_ == other.state_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vantorel::daemon
