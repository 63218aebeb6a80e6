/*
 * Answers the two chain queries in two layers: the handlers read the store and return a value or
 * an RpcError, and the route functions turn that into an HTTP reply.
 */
#include "daemon/server/chain_routes.hpp"

#include "daemon/format.hpp"
#include "daemon/server/path_param.hpp"
#include "protocol/hex.hpp"

namespace vantorel::daemon::server {
namespace {

RpcError store_failure(const StoreError& e) { return RpcError{500, e.fmt_display()}; }

}  // namespace

HandlerResult<ChainTipResponse> chain_tip_handler(const NodeState& state) {
  // One read transaction: the three values of one commit, at a third of the cost.
  const auto txn = state.store.begin_read();
  if (!txn.ok()) return store_failure(txn.error());
  const auto tip = state.store.read_tip(txn.value());
  if (!tip.ok()) return store_failure(tip.error());
  const auto root = state.store.read_state_root(txn.value());
  if (!root.ok()) return store_failure(root.error());
  const auto count = state.store.read_note_count(txn.value());
  if (!count.ok()) return store_failure(count.error());
  // An empty chain is not an error: it answers with a default ChainTip.
  const ChainTip t = tip.value().value_or(ChainTip{});
  return ChainTipResponse{t.height, hex::encode(t.hash), hex::encode(root.value()), count.value()};
}

HandlerResult<BlockView> block_handler(const NodeState& state, std::uint64_t height) {
  const auto block = state.store.read_block(height);
  if (!block.ok()) return store_failure(block.error());
  // A successful read can still hold no block, so this test must precede the dereference below.
  if (!block.value()) return RpcError{404, format("Block at height {} not found", height)};
  return block_view_from_block(*block.value());
}

Reply chain_tip_route(const NodeState& state, const RouteInput&) {
  return reply_from(chain_tip_handler(state), kChainTipResponse);
}

Reply block_route(const NodeState& state, const RouteInput& in) {
  // The result holds either the number or the error to send, so std::get below is reached only
  // with a number.
  const auto height = path_u64(in.params.at(0));
  if (const auto* e = std::get_if<RpcError>(&height)) return error_reply(*e);
  const auto result = block_handler(state, std::get<std::uint64_t>(height));
  if (const auto* e = std::get_if<RpcError>(&result)) return error_reply(*e);
  return json_reply(block_view_json(std::get<BlockView>(result)));
}

}  // namespace vantorel::daemon::server
