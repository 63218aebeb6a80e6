/*
 * Turns blocks and node events into compact JSON and publishes the events. A block is first copied
 * into a BlockView, which one shared writer renders both for a block reply and inside a new_block
 * event, so the two have the same form. EventSender::send encodes an event and passes the channel
 * a shared pointer to the text with its size in bytes.
 */
#include "daemon/server/node_event.hpp"

#include "json/writer.hpp"
#include "protocol/hex.hpp"

namespace vantorel::daemon::server {
namespace {

void write_block_view(json::Writer& w, const BlockView& v) {
  w.begin_object();
  w.key("height").number(v.height);
  w.key("previous_hash").string(v.previous_hash);
  w.key("timestamp").number(v.timestamp);
  w.key("state_root").string(v.state_root);
  w.key("transactions_count").number(v.transactions_count);
  w.key("aggregate_proof_hash").string(v.aggregate_proof_hash);
  w.key("total_size_bytes").number(v.total_size_bytes);
  w.key("public_inputs").begin_array();
  for (const auto& p : v.public_inputs) {
    w.begin_object();
    w.key("anchor").string(p.anchor);
    w.key("nullifier").string(p.nullifier);
    w.key("output_commitment").string(p.output_commitment);
    w.key("fee").number(p.fee);
    w.key("flags").number(p.flags);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace

// The view owns its hex texts and refers to nothing in the block, so it may outlive it.
BlockView block_view_from_block(const Block& block) {
  const BlockHeader& h = block.header;
  BlockView v;
  v.height = h.height;
  v.previous_hash = hex::encode(h.previous_hash);
  v.timestamp = h.timestamp;
  v.state_root = hex::encode(h.state_root);
  v.transactions_count = h.transactions_count;
  v.aggregate_proof_hash = hex::encode(h.aggregate_proof_hash);
  v.total_size_bytes = block.reported_size_bytes();
  v.public_inputs.reserve(block.public_inputs.size());
  for (const PublicInputs& p : block.public_inputs) {
    v.public_inputs.push_back(PublicInputsView{hex::encode(p.anchor), hex::encode(p.nullifier),
                                               hex::encode(p.output_commitment), p.fee, p.flags});
  }
  return v;
}

std::string block_view_json(const BlockView& view) {
  std::string out;
  json::Writer w(out);
  write_block_view(w, view);
  return out;
}

std::string event_json(const NodeEvent& event) {
  std::string out;
  // A tx_accepted text is 116 characters plus the digits of its fee, so 128 holds fees of up to 12
  // digits without growing; a block's text grows past it.
  out.reserve(128);
  json::Writer w(out);
  w.begin_object();
  if (const auto* b = std::get_if<NewBlock>(&event)) {
    w.key("event").string("new_block").key("data");
    write_block_view(w, b->block);
  } else if (const auto* t = std::get_if<TxAccepted>(&event)) {
    w.key("event").string("tx_accepted").key("data");
    w.begin_object().key("tx_hash").string(t->tx_hash).key("fee").number(t->fee).end_object();
  } else {
    // std::get throws for any other alternative, so a type added to NodeEvent needs its own branch
    // before this one.
    const auto& r = std::get<ChainReorg>(event);
    w.key("event").string("chain_reorg").key("data");
    w.begin_object().key("old_height").number(r.old_height).key("new_height").number(r.new_height).end_object();
  }
  w.end_object();
  return out;
}

EventSender::EventSender(std::size_t capacity, std::size_t byte_ceiling) : channel_(capacity, byte_ceiling) {}

std::variant<std::size_t, broadcast::SendError<NodeEvent>> EventSender::send(NodeEvent event) const {
  // Skips the encoding when nobody listens. A subscriber that joins after this check does not get
  // the event.
  if (channel_.receiver_count() == 0) return broadcast::SendError<NodeEvent>{std::move(event)};
  std::string text = event_json(event);
  text.shrink_to_fit();  // held as long as a subscriber has not read it: no spare capacity
  // Charges the capacity, which is the memory really held, since shrink_to_fit is only a request.
  // It must be read before the next statement moves the text away.
  const std::size_t bytes = text.capacity();
  auto sent = channel_.send(std::make_shared<const std::string>(std::move(text)), bytes);
  if (const auto* n = std::get_if<std::size_t>(&sent)) return *n;
  // The event was only read for encoding, never moved from, so the caller gets it back whole.
  return broadcast::SendError<NodeEvent>{std::move(event)};  // the last subscriber left meanwhile
}

}  // namespace vantorel::daemon::server
