#pragma once
// One connection's outgoing queue: first in, first out, of encoded frames; any number of sending
// handles (copyable) and exactly one receiving side (its writer task).
//
// - A send never waits. It fails when the receiving side is gone or the queue was closed.
// - The queue is bounded by bytes: when it already holds frames and a new frame would take its
//   total above its byte limit, the queue overflows: its frames are discarded, it is closed for
//   good, and its overflow callback runs once (on the sending thread; it must only schedule work,
//   such as posting the connection's close, and must not call back into the registry).
//   A frame sent to an empty queue is always taken, whatever its size.
// - The receiving side gets the queued frames in order, then the reason the queue ended:
//   every sending handle gone (after the remaining frames), closed, or overflowed (at once).
// - Lifetime: a receive that waits is held by the queue, not by the io_context it completes on
//   (it is posted there when a frame or the end arrives). Like an Asio I/O object, a queue must
//   not outlive that context: every sending handle (the registry's included) must be gone, or the
//   queue closed, before the context is destroyed; ending the queue afterwards posts to a dead
//   context.
#include <utility>  // before Asio, for Boost 1.74 with GCC 12

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "node/p2p_message.hpp"

namespace vantorel {

// Per-queue limit on the bytes of frames waiting to be written: four times MAX_FRAME_SIZE, room for
// about fifty full blocks in their JSON form.
inline constexpr std::size_t OUTGOING_QUEUE_BYTE_LIMIT = 4 * std::size_t{MAX_FRAME_SIZE};

enum class SendResult {
  Queued,
  Closed,       // receiving side gone, or the queue closed or overflowed earlier: frame dropped
  Overflowed,   // this frame overflowed the queue, which is now closed: frame dropped
  Unencodable,  // the message could not be encoded: nothing sent
};

enum class QueueEnd {
  Open,           // (only in ReceiveResult: a frame was received)
  SendersGone,    // every sending handle was dropped and every frame received
  Closed,         // close() was called, or the receiving side was destroyed while waiting
  Overflowed,     // a send overflowed the queue
};

struct ReceiveResult {
  SharedFrame frame;  // set when end == Open
  QueueEnd end = QueueEnd::Open;
};

struct OutgoingQueue;
OutgoingQueue make_outgoing_queue(std::size_t byte_limit = OUTGOING_QUEUE_BYTE_LIMIT,
                                  std::function<void()> on_overflow = {});

namespace queue_detail {

struct Waiter {
  virtual ~Waiter() = default;
  virtual void complete(ReceiveResult result) = 0;  // posts the handler to its executor
};

template <class Handler>
class WaiterFor final : public Waiter {
 public:
  explicit WaiterFor(Handler handler)
      : handler_(std::move(handler)), work_(boost::asio::get_associated_executor(handler_)) {}
  void complete(ReceiveResult result) override {
    auto executor = work_.get_executor();
    boost::asio::post(executor, [handler = std::move(handler_), result = std::move(result)]() mutable {
      std::move(handler)(std::move(result));
    });
    work_.reset();
  }

 private:
  Handler handler_;
  boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> work_;
};

struct State;
// Takes a frame or the end if one is ready, else parks the waiter until a send or end.
void receive(State& state, std::unique_ptr<Waiter> waiter);

}  // namespace queue_detail

class QueueSender {
 public:
  QueueSender(const QueueSender& other);
  QueueSender(QueueSender&& other) noexcept;
  QueueSender& operator=(const QueueSender& other);
  QueueSender& operator=(QueueSender&& other) noexcept;
  ~QueueSender();

  SendResult send(SharedFrame frame) const;
  SendResult send(const P2pMessage& message) const;  // encodes, then sends

  // Ends the queue now: queued frames are discarded, later sends fail, the receiving side sees
  // Closed (this is how a connection stops its writer).
  void close() const;

  bool is_open() const;  // neither closed, overflowed nor without receiving side
  bool same_queue(const QueueSender& other) const { return state_ == other.state_; }

 private:
  friend OutgoingQueue make_outgoing_queue(std::size_t, std::function<void()>);
  explicit QueueSender(std::shared_ptr<queue_detail::State> state);
  void release();
  std::shared_ptr<queue_detail::State> state_;  // null only after being moved from
};

class QueueReceiver {
 public:
  QueueReceiver(QueueReceiver&& other) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& other) noexcept;
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  // Later sends fail; a receive still waiting completes with Closed.
  ~QueueReceiver();

  // The next frame if one is queued, the end if the queue has ended, nullopt otherwise.
  std::optional<ReceiveResult> try_receive();

  // Completes with the next frame or the end, on the handler's associated executor (for
  // use_awaitable: the coroutine's). One receive at a time.
  template <class CompletionToken>
  auto async_receive(CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(ReceiveResult)>(
        [state = state_](auto handler) {
          using Handler = std::decay_t<decltype(handler)>;
          queue_detail::receive(*state, std::make_unique<queue_detail::WaiterFor<Handler>>(std::move(handler)));
        },
        token);
  }

  std::size_t queued_bytes() const;

 private:
  friend OutgoingQueue make_outgoing_queue(std::size_t, std::function<void()>);
  explicit QueueReceiver(std::shared_ptr<queue_detail::State> state) : state_(std::move(state)) {}
  void release();
  std::shared_ptr<queue_detail::State> state_;  // null only after being moved from
};

// A new queue with one sending handle and its receiving side.
struct OutgoingQueue {
  QueueSender sender;
  QueueReceiver receiver;
};

}  // namespace vantorel
