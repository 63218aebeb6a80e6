#pragma once
// A connection's writer task: the only writer on the connection's sending direction once the
// greeting is out. It writes every frame of its queue, in order, until the queue ends or a write
// fails, then returns why it stopped; returning drops the receiving side, so later sends to the
// queue fail. The caller then shuts the sending direction down.
//
// How a connection wires it: the reading task and this writer run on one strand of the
// connection, which owns the socket; the queue's overflow callback posts the socket's close to
// that strand (so a peer that stops reading loses its connection, and the pending write or read
// fails); when reading ends, the connection closes the socket, closes its own queue handle (which
// ends a writer that is waiting) and calls PeerManager::unregister_peer with that handle.
#include <utility>  // before Asio, for Boost 1.74 with GCC 12

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "node/outgoing_queue.hpp"
#include "node/p2p_frame_io.hpp"

namespace vantorel {

struct WriterEnd {
  QueueEnd queue_end = QueueEnd::Open;  // why the queue ended, or Open when a write failed
  std::optional<P2pError> write_error;  // the failed write's error
};

template <class AsyncWriteStream>
boost::asio::awaitable<WriterEnd> run_peer_writer(AsyncWriteStream& stream, QueueReceiver receiver) {
  for (;;) {
    ReceiveResult next = co_await receiver.async_receive(boost::asio::use_awaitable);
    if (next.end != QueueEnd::Open) co_return WriterEnd{next.end, std::nullopt};
    if (auto error = co_await write_encoded_frame(stream, ByteView(*next.frame)))
      co_return WriterEnd{QueueEnd::Open, std::move(error)};
  }
}

}  // namespace vantorel
