#pragma once
// Node events and the JSON view of a block. Events go out on the node's broadcast channel
// (EventSender, EVENT_CHANNEL_CAPACITY slots) to every subscriber (the WebSocket clients); the
// block route answers with the same BlockView.
#include <cstddef>
#include <cstdint>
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

inline constexpr std::size_t EVENT_CHANNEL_CAPACITY = 1024;
using EventSender = broadcast::Sender<NodeEvent>;
using EventReceiver = broadcast::Receiver<NodeEvent>;

BlockView block_view_from_block(const Block& block);

// Compact JSON: the BlockView object (keys in field order), and an event as
// {"event":"new_block"|"tx_accepted"|"chain_reorg","data":{...}}.
std::string block_view_json(const BlockView& view);
std::string event_json(const NodeEvent& event);

}  // namespace vantorel::daemon::server
