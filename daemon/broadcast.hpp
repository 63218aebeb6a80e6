#pragma once
// A multi-producer broadcast channel over a fixed ring of slots. Every receiver gets its own copy
// of every value sent after it subscribed, in send order. Sending never waits: it writes the
// next slot (replacing the oldest value when the ring is full) and wakes waiting receivers. A
// receiver that falls more than `capacity` values behind gets one Lagged result and then
// continues from the oldest value still held. With no receiver, a send fails and hands the
// value back. The channel closes when the last Sender is gone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "daemon/wakeup.hpp"

namespace vantorel::daemon::broadcast {

struct Lagged {
  std::uint64_t missed;  // values that were overwritten before this receiver read them
  friend bool operator==(const Lagged&, const Lagged&) = default;
};
struct Closed {
  friend bool operator==(const Closed&, const Closed&) = default;
};
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
template <typename T>
struct SendError {
  T value;  // the value nobody received
};

template <typename T>
class Receiver;

namespace detail {
template <typename T>
struct Shared {
  explicit Shared(std::size_t cap) : capacity(cap), ring(cap) {}
  std::mutex mutex;
  const std::size_t capacity;
  std::vector<std::optional<T>> ring;  // slot of sequence number s: ring[s % capacity]
  std::uint64_t tail = 0;              // sequence number of the next value sent
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::vector<Wakeup> waiting;  // receivers waiting for the next value

  std::vector<Wakeup> take_waiting() {
    std::vector<Wakeup> out;
    out.swap(waiting);
    return out;
  }
};
}  // namespace detail

template <typename T>
class Sender {
 public:
  explicit Sender(std::size_t capacity) : shared_(std::make_shared<detail::Shared<T>>(capacity)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  Sender(const Sender& other) : shared_(other.shared_) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      Sender copy(other);
      std::swap(shared_, copy.shared_);
    }
    return *this;
  }
  // A moved-from sender refers to no channel; only destruction and assignment are allowed on it.
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender&& other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() {
    if (!shared_) return;
    std::vector<Wakeup> wake;
    {
      std::lock_guard lock(shared_->mutex);
      if (--shared_->senders == 0) wake = shared_->take_waiting();
    }
    for (const auto& w : wake) w.notify();
  }

  // The number of receivers that will see the value, or the value back when there is none.
  std::variant<std::size_t, SendError<T>> send(T value) const {
    std::vector<Wakeup> wake;
    std::size_t receivers = 0;
    {
      std::lock_guard lock(shared_->mutex);
      receivers = shared_->receivers;
      if (receivers == 0) return SendError<T>{std::move(value)};
      shared_->ring[shared_->tail % shared_->capacity] = std::move(value);
      ++shared_->tail;
      wake = shared_->take_waiting();
    }
    for (const auto& w : wake) w.notify();
    return receivers;
  }

  // A receiver positioned at the channel's current end.
  Receiver<T> subscribe() const { return Receiver<T>(shared_); }

  std::size_t receiver_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->receivers;
  }

 private:
  std::shared_ptr<detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept
      : shared_(std::move(other.shared_)), next_(other.next_), wakeup_(std::move(other.wakeup_)) {}
  Receiver& operator=(Receiver&&) = delete;
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    --shared_->receivers;
    if (wakeup_) std::erase_if(shared_->waiting, [&](const Wakeup& w) { return same(w); });
  }

  // The next value, or Empty, Lagged or Closed; never waits.
  std::variant<T, Empty, Lagged, Closed> try_recv() {
    std::lock_guard lock(shared_->mutex);
    return take_locked();
  }

  // Waits for the next value; ends with Lagged or Closed instead when that applies. Must not be
  // awaited by two coroutines at once.
  asio::awaitable<std::variant<T, Lagged, Closed>> recv() {
    if (!wakeup_) wakeup_.emplace(co_await asio::this_coro::executor);
    for (;;) {
      {
        std::lock_guard lock(shared_->mutex);
        auto r = take_locked();
        if (auto* v = std::get_if<T>(&r)) co_return std::move(*v);
        if (auto* l = std::get_if<Lagged>(&r)) co_return *l;
        if (std::holds_alternative<Closed>(r)) co_return Closed{};
        if (std::none_of(shared_->waiting.begin(), shared_->waiting.end(),
                         [&](const Wakeup& w) { return same(w); }))
          shared_->waiting.push_back(*wakeup_);
      }
      co_await wakeup_->wait();
    }
  }

 private:
  friend class Sender<T>;
  explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->receivers;
    next_ = shared_->tail;
  }

  bool same(const Wakeup& w) const { return wakeup_ && w.same_as(*wakeup_); }

  std::variant<T, Empty, Lagged, Closed> take_locked() {
    auto& s = *shared_;
    if (s.tail - next_ > s.capacity) {
      const std::uint64_t oldest = s.tail - s.capacity;
      const Lagged lag{oldest - next_};
      next_ = oldest;
      return lag;
    }
    if (next_ == s.tail) {
      if (s.senders == 0) return Closed{};
      return Empty{};
    }
    T value = *s.ring[next_ % s.capacity];
    ++next_;
    return value;
  }

  std::shared_ptr<detail::Shared<T>> shared_;
  std::uint64_t next_ = 0;
  std::optional<Wakeup> wakeup_;
};

}  // namespace vantorel::daemon::broadcast
