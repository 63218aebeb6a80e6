/*
 * Exercises the outgoing queue through its sending and receiving handles: order of delivery, the
 * byte limit, and the ways the queue can end. The earlier tests stay on one thread and never wait,
 * some of them reading through drain. The last two wait in async_receive on an io_context, one
 * woken by a sending thread, the other by the receiver's destruction. Frames from frame_of repeat
 * one byte, which identifies them on arrival.
 */
#include "node/outgoing_queue.hpp"

#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vantorel {
namespace {

namespace asio = boost::asio;

SharedFrame frame_of(std::size_t size, std::uint8_t fill) { return std::make_shared<const Bytes>(size, fill); }

// Receives everything currently available without waiting: the frames' fill bytes, then the end
// if the queue has ended.
struct Drained {
  std::vector<std::uint8_t> fills;
  QueueEnd end = QueueEnd::Open;
};
// When try_receive has nothing to give, end stays Open, so callers can tell a queue that is merely
// empty from one that has ended.
Drained drain(QueueReceiver& r) {
  Drained d;
  while (auto next = r.try_receive()) {
    if (next->end != QueueEnd::Open) {
      d.end = next->end;
      break;
    }
    d.fills.push_back(next->frame->empty() ? 0 : next->frame->front());
  }
  return d;
}

TEST(OutgoingQueue, FramesComeOutInOrderAndSendersGoneEndsAfterThem) {
  auto q = make_outgoing_queue(1000);
  // Both handles feed one queue, so frames come out in send order whichever handle sent them;
  // their sizes add up to 10 + 20 + 30 = 60 bytes.
  QueueSender second = q.sender;
  EXPECT_EQ(q.sender.send(frame_of(10, 1)), SendResult::Queued);
  EXPECT_EQ(second.send(frame_of(20, 2)), SendResult::Queued);
  EXPECT_EQ(q.sender.send(frame_of(30, 3)), SendResult::Queued);
  EXPECT_EQ(q.receiver.queued_bytes(), 60u);

  { QueueSender gone = std::move(q.sender); }
  // One handle is left: the queue has not ended.
  EXPECT_EQ(drain(q.receiver).fills, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(q.receiver.try_receive().has_value());

  EXPECT_EQ(second.send(frame_of(5, 4)), SendResult::Queued);
  { QueueSender gone = std::move(second); }
  // Frames sent before the last handle went are still delivered, then the end.
  const Drained d = drain(q.receiver);
  EXPECT_EQ(d.fills, (std::vector<std::uint8_t>{4}));
  EXPECT_EQ(d.end, QueueEnd::SendersGone);
}

TEST(OutgoingQueue, SendFailsOnceTheReceivingSideIsGone) {
  auto q = make_outgoing_queue(1000);
  EXPECT_TRUE(q.sender.is_open());
  { QueueReceiver gone = std::move(q.receiver); }
  EXPECT_FALSE(q.sender.is_open());
  EXPECT_EQ(q.sender.send(frame_of(1, 1)), SendResult::Closed);
}

TEST(OutgoingQueue, CloseDiscardsFramesAndEndsTheQueue) {
  auto q = make_outgoing_queue(1000);
  ASSERT_EQ(q.sender.send(frame_of(10, 1)), SendResult::Queued);
  q.sender.close();
  EXPECT_FALSE(q.sender.is_open());
  EXPECT_EQ(q.receiver.queued_bytes(), 0u);
  EXPECT_EQ(q.sender.send(frame_of(10, 2)), SendResult::Closed);
  const Drained d = drain(q.receiver);
  EXPECT_TRUE(d.fills.empty());
  EXPECT_EQ(d.end, QueueEnd::Closed);
}

TEST(OutgoingQueue, OverflowDiscardsTheQueueClosesItAndCallsBackOnce) {
  int overflows = 0;
  auto q = make_outgoing_queue(100, [&overflows] { ++overflows; });
  EXPECT_EQ(q.sender.send(frame_of(40, 1)), SendResult::Queued);
  EXPECT_EQ(q.sender.send(frame_of(60, 2)), SendResult::Queued);  // exactly at the limit
  EXPECT_EQ(q.receiver.queued_bytes(), 100u);
  // 40 + 60 fills the limit of 100; one byte more would make 101, which ends the queue instead of
  // only refusing the frame.
  EXPECT_EQ(q.sender.send(frame_of(1, 3)), SendResult::Overflowed);
  EXPECT_EQ(overflows, 1);
  EXPECT_FALSE(q.sender.is_open());
  EXPECT_EQ(q.receiver.queued_bytes(), 0u);
  // Only the send that crosses the limit reports Overflowed; later ones find a closed queue and
  // must not run the callback again.
  EXPECT_EQ(q.sender.send(frame_of(1, 4)), SendResult::Closed);
  EXPECT_EQ(overflows, 1);
  // The writer learns at once: no queued frame is written after an overflow.
  const Drained d = drain(q.receiver);
  EXPECT_TRUE(d.fills.empty());
  EXPECT_EQ(d.end, QueueEnd::Overflowed);
}

TEST(OutgoingQueue, AnEmptyQueueTakesAFrameAboveItsLimit) {
  int overflows = 0;
  auto q = make_outgoing_queue(100, [&overflows] { ++overflows; });
  // 500 bytes exceed the limit of 100 but are accepted because nothing is queued; with them
  // waiting, even one more byte overflows.
  EXPECT_EQ(q.sender.send(frame_of(500, 1)), SendResult::Queued);
  EXPECT_EQ(q.sender.send(frame_of(1, 2)), SendResult::Overflowed);  // but nothing behind it
  EXPECT_EQ(overflows, 1);
}

TEST(OutgoingQueue, SendingAMessageQueuesItsEncodedFrame) {
  auto q = make_outgoing_queue();
  const P2pMessage msg = GetBlocks{1, 500};
  EXPECT_EQ(q.sender.send(msg), SendResult::Queued);
  auto next = q.receiver.try_receive();
  ASSERT_TRUE(next && next->frame);
  EXPECT_EQ(*next->frame, std::get<Bytes>(encode_frame(msg)));
  // A message that cannot be encoded is not sent.
  EXPECT_EQ(q.sender.send(P2pMessage{Hello{1, P2P_MAGIC, "\xff", 0, {}}}), SendResult::Unencodable);
  EXPECT_FALSE(q.receiver.try_receive().has_value());
}

// A coroutine that receives until the queue ends, recording the fills and the end.
asio::awaitable<void> receive_all(QueueReceiver& r, Drained& out) {
  // Both references must outlive the coroutine, and frames must not be empty, since the first byte
  // is read unchecked.
  for (;;) {
    ReceiveResult next = co_await r.async_receive(asio::use_awaitable);
    if (next.end != QueueEnd::Open) {
      out.end = next.end;
      co_return;
    }
    out.fills.push_back(next.frame->front());
  }
}

TEST(OutgoingQueue, AWaitingReceiverIsWokenBySendsFromOtherThreadsAndByTheEnd) {
  for (const bool close_instead : {false, true}) {
    asio::io_context io;
    auto q = make_outgoing_queue();
    Drained got;
    asio::co_spawn(io, receive_all(q.receiver, got), asio::detached);
    // The thread takes over the only sending handle, so without close() the queue ends when the
    // finished thread destroys its lambda.
    std::thread sender([s = std::move(q.sender), close_instead]() mutable {
      for (std::uint8_t i = 1; i <= 50; ++i) {
        EXPECT_EQ(s.send(frame_of(8, i)), SendResult::Queued);
      }
      if (close_instead) s.close();
    });
    io.run();  // returns only once the receive loop has seen the end
    sender.join();
    if (close_instead) {
      EXPECT_EQ(got.end, QueueEnd::Closed);
      // close() discards whatever is still queued, so anywhere from 0 to 50 frames may have
      // arrived.
      EXPECT_LE(got.fills.size(), 50u);
    } else {
      EXPECT_EQ(got.end, QueueEnd::SendersGone);
      ASSERT_EQ(got.fills.size(), 50u);
    }
    // Even a run cut short must be an unbroken prefix: index 0 holds 1, index 1 holds 2, with no
    // gap.
    for (std::size_t i = 0; i < got.fills.size(); ++i) EXPECT_EQ(got.fills[i], i + 1);
  }
}

TEST(OutgoingQueue, DestroyingTheReceiverEndsAWaitingReceive) {
  asio::io_context io;
  auto q = make_outgoing_queue();
  std::optional<ReceiveResult> got;
  // Held by pointer so that the receiver can be destroyed while its receive is still pending.
  auto receiver = std::make_unique<QueueReceiver>(std::move(q.receiver));
  receiver->async_receive(asio::bind_executor(io, [&got](ReceiveResult r) { got = std::move(r); }));
  // poll() runs only what is ready and returns, showing that a receive on an empty queue has not
  // completed.
  io.poll();
  EXPECT_FALSE(got.has_value());
  receiver.reset();
  io.run();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->end, QueueEnd::Closed);
  EXPECT_EQ(q.sender.send(frame_of(1, 1)), SendResult::Closed);
}

}  // namespace
}  // namespace vantorel
