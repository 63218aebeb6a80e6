#pragma once
// The four hooks through which the peer network reaches the node's chain. None reports an error:
// a store failure or bytes that are not a block become the neutral answer (no tip, a shorter
// list, false), and nothing is logged but one INFO line per block committed.
//
// - tip_hook: the stored tip, or (0, zeros) when there is none or the read fails.
// - get_blocks_hook(start, count): the stored blocks from `start` upward, stopping at the first
//   missing height or store error, at `count` blocks, at height 2^64 - 1, or before the first
//   block that would take the reply past one frame (a block that fits no frame ends it empty).
//   Blocks are read one at a time, so only the reply itself is held.
// - on_block_hook(bytes): applies a block whose height is the tip + 1 (1 without a tip), the
//   test and the commit being one step with respect to every other commit; then logs
//   "Committed Block #{} via P2P sync ({} txs)" (the header's transaction count) and sends
//   NewBlock. A block above the tip + 1 is not applied and comes back Ahead with its height (the
//   caller fetches the heights between); Refused when the bytes are not a block, the height is
//   at or below the tip, or the store refuses it (for example a nullifier already spent).
//   Nothing else is checked (not previous_hash, the proof or the state root).
// - on_tx_hook(bytes): keeps nothing and always agrees to the relay.
#include "daemon/server/node_event.hpp"
#include "node/p2p_node.hpp"
#include "storage/chain_store.hpp"

namespace vantorel::daemon {

NodeTip tip_hook(const ChainStore& store);
std::vector<Bytes> get_blocks_hook(const ChainStore& store, std::uint64_t start, std::uint32_t count);
BlockResult on_block_hook(const ChainStore& store, const server::EventSender& events, Bytes block_bytes);
bool on_tx_hook(Bytes tx_bytes);

// The four, each holding its own copy of what it needs (the store handle, the event sender).
NodeHooks make_node_hooks(const ChainStore& store, const server::EventSender& events);

}  // namespace vantorel::daemon
