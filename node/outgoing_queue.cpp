/*
 * Passes encoded frames from many sending handles to one receiver through a State that the handles
 * share and whose mutex guards each change. A send gives its frame straight to a parked receive if
 * there is one and otherwise appends it; a receive takes what is ready or parks its waiter.
 * Closing, overflowing or dropping the receiver ends the queue for good, while dropping the last
 * sender lets the remaining frames drain first. Waiters are completed and the overflow callback is
 * run only after the mutex is released.
 */
#include "node/outgoing_queue.hpp"

#include <cassert>
#include <deque>
#include <mutex>

namespace vantorel {
namespace queue_detail {

// A parked waiter implies that frames is empty, end is Open and at least one sender exists,
// because receive parks only when take_ready finds nothing, and each change to these conditions
// takes the waiter out.
struct State {
  explicit State(std::size_t limit, std::function<void()> overflow)
      : byte_limit(limit), on_overflow(std::move(overflow)) {}

  std::mutex mutex;
  std::deque<SharedFrame> frames;
  std::size_t bytes = 0;  // total size of `frames`
  const std::size_t byte_limit;
  // Counts sending handles separately, since the use count of the shared pointer would include the
  // receiver.
  std::size_t senders = 0;
  bool receiver_alive = true;
  QueueEnd end = QueueEnd::Open;  // Closed or Overflowed once ended by close() or a send
  std::unique_ptr<Waiter> waiter;  // the receive waiting for a frame (frames is then empty)
  std::function<void()> on_overflow;

  // Under the lock: what a receive gets right now, if anything.
  std::optional<ReceiveResult> take_ready() {
    // The order of these checks matters: frames come before the missing senders, so the rest is
    // still delivered after the last handle goes. Closed and Overflowed show at once because
    // end_queue has emptied frames.
    if (!frames.empty()) {
      ReceiveResult r{std::move(frames.front()), QueueEnd::Open};
      frames.pop_front();
      bytes -= r.frame->size();
      return r;
    }
    if (end != QueueEnd::Open) return ReceiveResult{nullptr, end};
    if (senders == 0) return ReceiveResult{nullptr, QueueEnd::SendersGone};
    return std::nullopt;
  }

  // Under the lock: ends the queue; everything to be destroyed or run is handed back so that the
  // caller does it after unlocking.
  struct Released {
    std::deque<SharedFrame> frames;
    std::unique_ptr<Waiter> waiter;
    std::function<void()> on_overflow;
  };
  Released end_queue(QueueEnd why) {
    // The first reason wins: close() after an overflow still reports Overflowed.
    if (end == QueueEnd::Open) end = why;
    Released r{std::move(frames), std::move(waiter), std::move(on_overflow)};
    frames.clear();
    bytes = 0;
    // A moved-from std::function has an unspecified value, so it is cleared explicitly. With the
    // callback moved out, no later end can run it again.
    on_overflow = nullptr;
    return r;
  }
};

// The check and the parking happen under one lock, so no send can slip in between and leave a
// frame queued beside a waiter.
void receive(State& state, std::unique_ptr<Waiter> waiter) {
  std::unique_lock lock(state.mutex);
  assert(!state.waiter && "one receive at a time");
  if (auto ready = state.take_ready()) {
    lock.unlock();
    waiter->complete(std::move(*ready));
    return;
  }
  state.waiter = std::move(waiter);
}

}  // namespace queue_detail

using queue_detail::State;

OutgoingQueue make_outgoing_queue(std::size_t byte_limit, std::function<void()> on_overflow) {
  auto state = std::make_shared<State>(byte_limit, std::move(on_overflow));
  // The private constructor does not count its handle, so the first one is counted here.
  state->senders = 1;
  return OutgoingQueue{QueueSender(state), QueueReceiver(state)};
}

// ---- QueueSender

QueueSender::QueueSender(std::shared_ptr<State> state) : state_(std::move(state)) {}

// The source handle holds a count of its own, so a copy never raises the number from zero.
QueueSender::QueueSender(const QueueSender& other) : state_(other.state_) {
  if (state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
}

// The count moves along with the pointer, and the source, now null, releases nothing.
QueueSender::QueueSender(QueueSender&& other) noexcept : state_(std::move(other.state_)) {}

QueueSender& QueueSender::operator=(const QueueSender& other) {
  // The temporary adds its count before the old handle is released: for two handles on one queue,
  // senders goes from 2 to 3 and back to 2.
  if (this != &other) *this = QueueSender(other);
  return *this;
}

QueueSender& QueueSender::operator=(QueueSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

QueueSender::~QueueSender() { release(); }

void QueueSender::release() {
  if (!state_) return;
  std::unique_ptr<queue_detail::Waiter> waiter;
  {
    std::lock_guard lock(state_->mutex);
    // Only the last handle wakes the receiver. If frames remain, no receive is waiting, and
    // take_ready reports SendersGone once they are drained.
    if (--state_->senders == 0 && state_->frames.empty()) waiter = std::move(state_->waiter);
  }
  if (waiter) waiter->complete(ReceiveResult{nullptr, QueueEnd::SendersGone});
  state_.reset();
}

SendResult QueueSender::send(SharedFrame frame) const {
  assert(state_ && frame);
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (!s.receiver_alive || s.end != QueueEnd::Open) return SendResult::Closed;
  // With a limit of 100 and 80 bytes queued, a frame of 20 still fits, while one of 21 overflows.
  // No waiter needs completing here, since frames is not empty.
  if (!s.frames.empty() && s.bytes + frame->size() > s.byte_limit) {
    auto released = s.end_queue(QueueEnd::Overflowed);
    lock.unlock();
    frame.reset();
    released.frames.clear();
    if (released.on_overflow) released.on_overflow();
    return SendResult::Overflowed;
  }
  if (s.waiter) {  // the receiver is waiting, so the queue is empty: hand the frame over
    auto waiter = std::move(s.waiter);
    lock.unlock();
    waiter->complete(ReceiveResult{std::move(frame), QueueEnd::Open});
    return SendResult::Queued;
  }
  // The size must be read before the move, which leaves the pointer null.
  s.bytes += frame->size();
  s.frames.push_back(std::move(frame));
  return SendResult::Queued;
}

// Encoding happens before the lock is taken, and a failure leaves the queue as it was.
SendResult QueueSender::send(const P2pMessage& message) const {
  auto frame = encode_shared_frame(message);
  if (std::holds_alternative<P2pError>(frame)) return SendResult::Unencodable;
  return send(std::move(std::get<SharedFrame>(frame)));
}

void QueueSender::close() const {
  assert(state_);
  // Declared outside the locked block so that the discarded frames and the unused overflow
  // callback are destroyed after unlocking.
  State::Released released;
  {
    std::lock_guard lock(state_->mutex);
    released = state_->end_queue(QueueEnd::Closed);
  }
  if (released.waiter) released.waiter->complete(ReceiveResult{nullptr, QueueEnd::Closed});
}

bool QueueSender::is_open() const {
  assert(state_);
  std::lock_guard lock(state_->mutex);
  return state_->receiver_alive && state_->end == QueueEnd::Open;
}

// ---- QueueReceiver

QueueReceiver& QueueReceiver::operator=(QueueReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

QueueReceiver::~QueueReceiver() { release(); }

void QueueReceiver::release() {
  if (!state_) return;
  State::Released released;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    released = state_->end_queue(QueueEnd::Closed);
  }
  if (released.waiter) released.waiter->complete(ReceiveResult{nullptr, QueueEnd::Closed});
  // Comes last because the mutex lives inside the State that this may destroy.
  state_.reset();
}

std::optional<ReceiveResult> QueueReceiver::try_receive() {
  assert(state_);
  std::lock_guard lock(state_->mutex);
  assert(!state_->waiter && "one receive at a time");
  return state_->take_ready();
}

// Leaves out frames handed directly to a waiter, as those never enter the queue.
std::size_t QueueReceiver::queued_bytes() const {
  assert(state_);
  std::lock_guard lock(state_->mutex);
  return state_->bytes;
}

}  // namespace vantorel
