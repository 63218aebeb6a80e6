/*
 * Connects the peer network to the chain store through plain functions and the closures that wrap
 * them. Blocks flow out through get_blocks_hook(), and in through on_block_hook(), which parses,
 * commits conditionally, then logs and announces. The event is sent after the commit succeeds, so
 * listeners do not hear of a refused block.
 */
#include "daemon/node_hooks.hpp"

#include <limits>

#include "daemon/logging.hpp"

namespace vantorel::daemon {

NodeTip tip_hook(const ChainStore& store) {
  const auto tip = store.read_tip();
  if (!tip.ok() || !tip.value()) return NodeTip{};
  return NodeTip{tip.value()->height, tip.value()->hash};
}

std::vector<Bytes> get_blocks_hook(const ChainStore& store, std::uint64_t start, std::uint32_t count) {
  std::vector<Bytes> blocks;
  BlocksResponseBudget budget;
  std::uint64_t height = start;
  for (std::uint32_t i = 0; i < count; ++i, ++height) {
    const auto block = store.read_block(height);
    if (!block.ok() || !block.value()) break;
    Bytes bytes = block.value()->to_bytes();
    // The budget is charged before the block is kept, so the block that does not fit is left out.
    if (!budget.try_add(bytes)) break;
    blocks.push_back(std::move(bytes));
    if (height == std::numeric_limits<std::uint64_t>::max()) break;  // heights do not wrap
  }
  return blocks;
}

BlockResult on_block_hook(const ChainStore& store, const server::EventSender& events, Bytes block_bytes) {
  auto parsed = Block::from_bytes(block_bytes);
  if (!std::holds_alternative<Block>(parsed)) return {};
  const Block& block = std::get<Block>(parsed);
  const std::uint64_t height = block.header.height;
  // The tip is tested inside the commit's own write transaction: no other block can be
  // committed between the test and this commit.
  std::uint64_t next = 1;  // the height the chain takes next (0: none, the top was reached)
  const auto applied = store.apply_block_if(block, [height, &next](const std::optional<ChainTip>& tip) {
    // At height 2^64 - 1 the addition wraps to 0, which the next line treats as a full chain.
    next = tip ? tip->height + 1 : 1;
    return next != 0 && height == next;
  });
  if (!applied.ok()) return {};
  if (applied.value() != ApplyOutcome::Applied) {
    // `next` was set inside the transaction. With the tip at 7 it is 8: block 10 is Ahead, block 7
    // is refused. Without the zero test, a full chain would report every non-zero height as Ahead.
    if (next != 0 && height > next) return {BlockOutcome::Ahead, height};
    return {};
  }
  VANTOREL_INFO("Committed Block #{} via P2P sync ({} txs)", height, block.header.transactions_count);
  (void)events.send(server::NewBlock{server::block_view_from_block(block)});
  return {BlockOutcome::Applied, height};
}

bool on_tx_hook(Bytes /*tx_bytes*/) { return true; }

NodeHooks make_node_hooks(const ChainStore& store, const server::EventSender& events) {
  NodeHooks hooks;
  // Captures are by value, so the hooks do not depend on the lifetime of the references passed in.
  hooks.tip_hook = [store] { return tip_hook(store); };
  hooks.on_block_hook = [store, events](Bytes bytes) { return on_block_hook(store, events, std::move(bytes)); };
  hooks.get_blocks_hook = [store](std::uint64_t start, std::uint32_t count) {
    return get_blocks_hook(store, start, count);
  };
  hooks.on_tx_hook = [](Bytes bytes) { return on_tx_hook(std::move(bytes)); };
  return hooks;
}

}  // namespace vantorel::daemon
