#pragma once
// A multi-producer broadcast channel over a fixed ring of slots. Every receiver gets every value
// sent after it subscribed, in send order, as its own copy of the slot's value (so a value that
// is expensive to copy is sent behind a shared pointer). Sending never waits: it writes the next
// slot and wakes waiting receivers. The ring holds at most `capacity` values and, when a byte
// ceiling is given, at most that many bytes of values (each send states its value's bytes; the
// newest value is always held, even one larger than the ceiling): the oldest values are dropped
// to make room. A receiver that had not read a dropped value gets one Lagged result and then
// continues from the oldest value still held. A value is released as soon as every receiver
// that will see it has read it or is gone, so the ring holds only unread values; with no
// receiver, a send fails, hands the value back and keeps nothing. The channel closes when the
// last Sender is gone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "daemon/wakeup.hpp"

namespace vantorel::daemon::broadcast {

struct Lagged {
  std::uint64_t missed;  // values that were dropped before this receiver read them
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

inline constexpr std::size_t kNoByteCeiling = std::numeric_limits<std::size_t>::max();

template <typename T>
class Receiver;

namespace detail {
template <typename T>
struct Slot {
  std::optional<T> value;
  std::size_t unread = 0;  // receivers that will see the value and have not read it yet
  std::size_t bytes = 0;
};

// Values of sequence numbers [head, tail) are held, in ring[s % capacity]; every held slot has
// unread > 0. Receivers read in order, so the slot whose unread count reaches zero is always the
// head.
template <typename T>
struct Shared {
  Shared(std::size_t cap, std::size_t ceiling) : capacity(cap), byte_ceiling(ceiling), ring(cap) {}
  std::mutex mutex;
  const std::size_t capacity;
  const std::size_t byte_ceiling;
  std::vector<Slot<T>> ring;
  std::uint64_t head = 0;  // sequence number of the oldest value held
  std::uint64_t tail = 0;  // sequence number of the next value sent
  std::size_t held_bytes = 0;
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::vector<Wakeup> waiting;  // receivers waiting for the next value

  std::vector<Wakeup> take_waiting() {
    std::vector<Wakeup> out;
    out.swap(waiting);
    return out;
  }

  Slot<T>& slot(std::uint64_t seq) { return ring[seq % capacity]; }

  // Drops the head value into `dropped` (destroyed by the caller once the lock is released).
  void drop_head(std::vector<T>& dropped) {
    Slot<T>& s = slot(head);
    dropped.push_back(std::move(*s.value));
    s.value.reset();
    held_bytes -= s.bytes;
    s.bytes = 0;
    s.unread = 0;
    ++head;
  }
  // Drops the values at the head that nobody will read any more.
  void release_read(std::vector<T>& dropped) {
    while (head < tail && slot(head).unread == 0) drop_head(dropped);
  }
};
}  // namespace detail

template <typename T>
class Sender {
 public:
  // A channel of `capacity` slots holding at most `byte_ceiling` bytes of values.
  explicit Sender(std::size_t capacity, std::size_t byte_ceiling = kNoByteCeiling)
      : shared_(std::make_shared<detail::Shared<T>>(capacity, byte_ceiling)) {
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
  // `bytes` is what the value holds, counted against the byte ceiling.
  std::variant<std::size_t, SendError<T>> send(T value, std::size_t bytes = 0) const {
    std::vector<Wakeup> wake;
    std::vector<T> dropped;  // destroyed after the lock is released
    std::size_t receivers = 0;
    {
      std::lock_guard lock(shared_->mutex);
      auto& s = *shared_;
      receivers = s.receivers;
      if (receivers == 0) return SendError<T>{std::move(value)};
      while (s.tail - s.head == s.capacity || (s.head < s.tail && s.held_bytes + bytes > s.byte_ceiling))
        s.drop_head(dropped);
      detail::Slot<T>& slot = s.slot(s.tail);
      slot.value.emplace(std::move(value));
      slot.unread = receivers;
      slot.bytes = bytes;
      s.held_bytes += bytes;
      ++s.tail;
      wake = s.take_waiting();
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
  // Values held and their bytes.
  std::size_t held_values() const {
    std::lock_guard lock(shared_->mutex);
    return static_cast<std::size_t>(shared_->tail - shared_->head);
  }
  std::size_t held_bytes() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->held_bytes;
  }

 private:
  std::shared_ptr<detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept
      : shared_(std::move(other.shared_)),
        next_(other.next_),
        wakeup_(std::move(other.wakeup_)),
        stopped_(other.stopped_),
        stop_wakes_(other.stop_wakes_) {}
  Receiver& operator=(Receiver&&) = delete;
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (!shared_) return;
    std::vector<T> dropped;  // destroyed after the lock is released
    std::lock_guard lock(shared_->mutex);
    leave_locked(dropped);
    if (wakeup_) std::erase_if(shared_->waiting, [&](const Wakeup& w) { return same(w); });
  }

  // The next value, or Empty, Lagged or Closed; never waits.
  std::variant<T, Empty, Lagged, Closed> try_recv() {
    std::vector<T> dropped;
    std::lock_guard lock(shared_->mutex);
    return take_locked(dropped);
  }

  // Waits for the next value; ends with Lagged or Closed instead when that applies. Must not be
  // awaited by two coroutines at once.
  asio::awaitable<std::variant<T, Lagged, Closed>> recv() {
    if (!wakeup_) wakeup_.emplace(co_await asio::this_coro::executor);
    for (;;) {
      {
        std::vector<T> dropped;
        std::lock_guard lock(shared_->mutex);
        auto r = take_locked(dropped);
        if (auto* v = std::get_if<T>(&r)) co_return std::move(*v);
        if (auto* l = std::get_if<Lagged>(&r)) co_return *l;
        if (std::holds_alternative<Closed>(r)) co_return Closed{};
        if (std::none_of(shared_->waiting.begin(), shared_->waiting.end(),
                         [&](const Wakeup& w) { return same(w); }))
          shared_->waiting.push_back(*wakeup_);
        stop_wakes_ = true;
      }
      co_await wakeup_->wait();
    }
  }

  // Ends the subscription from any thread: the channel forgets this receiver at once (what it
  // had not read is released), and its current or next receive ends with Closed.
  void stop() {
    std::vector<T> dropped;
    std::lock_guard lock(shared_->mutex);
    if (stopped_) return;
    leave_locked(dropped);
    stopped_ = true;
    if (stop_wakes_) wakeup_->notify();
  }

 private:
  friend class Sender<T>;
  explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->receivers;
    next_ = shared_->tail;
  }

  bool same(const Wakeup& w) const { return wakeup_ && w.same_as(*wakeup_); }

  void leave_locked(std::vector<T>& dropped) {
    if (stopped_) return;
    auto& s = *shared_;
    --s.receivers;
    for (std::uint64_t seq = std::max(next_, s.head); seq < s.tail; ++seq) --s.slot(seq).unread;
    s.release_read(dropped);
  }

  std::variant<T, Empty, Lagged, Closed> take_locked(std::vector<T>& dropped) {
    auto& s = *shared_;
    if (stopped_) return Closed{};
    if (next_ < s.head) {
      const Lagged lag{s.head - next_};
      next_ = s.head;
      return lag;
    }
    if (next_ == s.tail) {
      if (s.senders == 0) return Closed{};
      return Empty{};
    }
    detail::Slot<T>& slot = s.slot(next_);
    ++next_;
    if (--slot.unread > 0) return *slot.value;
    // The last reader of the head value takes it instead of a copy.
    T value = std::move(*slot.value);
    s.release_read(dropped);
    return value;
  }

  std::shared_ptr<detail::Shared<T>> shared_;
  std::uint64_t next_ = 0;
  std::optional<Wakeup> wakeup_;
  bool stopped_ = false;     // guarded by the channel's mutex
  bool stop_wakes_ = false;  // guarded by the channel's mutex: wakeup_ exists and may be waited on
};

}  // namespace vantorel::daemon::broadcast
