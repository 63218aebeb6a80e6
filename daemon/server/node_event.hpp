#pragma once
// Node events and the JSON view of a block. Events go out on the node's event channel
// (EventSender) to every subscriber (the WebSocket clients); the block route answers with the same
// BlockView. An event is encoded to its JSON text once, when it is sent; every subscriber
// receives that one immutable text (EventText), never a copy of it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "daemon/broadcast.hpp"
#include "protocol/block.hpp"

namespace vantorel::daemon::server {

struct PublicInputsView {
  std::string anchor;             // 64 lowercase hex digits
  std::string nullifier;          // 64 lowercase hex digits
  std::string output_commitment;  // 64 lowercase hex digits
  std::uint64_t fee = 0;
  std::uint64_t flags = 0;
  friend bool operator==(const PublicInputsView&, const PublicInputsView&) = default;
};

struct BlockView {
  std::uint64_t height = 0;
  std::string previous_hash;
  std::uint64_t timestamp = 0;
  std::string state_root;
  std::uint32_t transactions_count = 0;  // the header's field, not the number of records
  std::string aggregate_proof_hash;
  std::uint64_t total_size_bytes = 0;  // 128 + 112 x records + proof length
  std::vector<PublicInputsView> public_inputs;
  friend bool operator==(const BlockView&, const BlockView&) = default;
};

struct NewBlock {
  BlockView block;
  friend bool operator==(const NewBlock&, const NewBlock&) = default;
};
struct TxAccepted {
  std::string tx_hash;  // 64 lowercase hex digits
  std::uint64_t fee = 0;
  friend bool operator==(const TxAccepted&, const TxAccepted&) = default;
};
struct ChainReorg {  // part of the vocabulary; nothing sends it
  std::uint64_t old_height = 0;
  std::uint64_t new_height = 0;
  friend bool operator==(const ChainReorg&, const ChainReorg&) = default;
};
using NodeEvent = std::variant<NewBlock, TxAccepted, ChainReorg>;

// One event as its subscribers receive it: its compact JSON text (event_json), shared.
using EventText = std::shared_ptr<const std::string>;
using EventReceiver = broadcast::Receiver<EventText>;

// The channel holds at most EVENT_CHANNEL_CAPACITY events and at most EVENT_CHANNEL_BYTES bytes of
// event text (the newest event is held whatever its size). Past either, the oldest events are
// dropped and a subscriber that had not read them gets the lag error. An event is released once
// every subscriber that will see it has read it or is gone; one sent with no subscriber is not
// encoded and nothing of it is kept. A block from one 8 MiB peer frame (about 36,500 records) is
// about 9.6 MB of text, so the ceiling holds six such blocks.
inline constexpr std::size_t EVENT_CHANNEL_CAPACITY = 1024;
inline constexpr std::size_t EVENT_CHANNEL_BYTES = 64 * 1024 * 1024;

class EventSender {
 public:
  explicit EventSender(std::size_t capacity, std::size_t byte_ceiling = EVENT_CHANNEL_BYTES);

  // The number of subscribers that will see the event, or the event back when there is none.
  // Encodes the event once, outside the channel's lock.
  std::variant<std::size_t, broadcast::SendError<NodeEvent>> send(NodeEvent event) const;
  // A subscriber positioned at the channel's current end.
  EventReceiver subscribe() const { return channel_.subscribe(); }
  std::size_t receiver_count() const { return channel_.receiver_count(); }
  // Bytes of event text the channel holds.
  std::size_t held_bytes() const { return channel_.held_bytes(); }

 private:
  broadcast::Sender<EventText> channel_;
};

BlockView block_view_from_block(const Block& block);

// Compact JSON: the BlockView object (keys in field order), and an event as
// {"event":"new_block"|"tx_accepted"|"chain_reorg","data":{...}}.
std::string block_view_json(const BlockView& view);
std::string event_json(const NodeEvent& event);

}  // namespace vantorel::daemon::server
