#pragma once
// GET /v1/chain/tip and GET /v1/chain/block/{height}: read-only views of the chain store.
#include <cstdint>
#include <string>

#include "daemon/node_state.hpp"
#include "daemon/server/json_route.hpp"
#include "daemon/server/node_event.hpp"

namespace vantorel::daemon::server {

struct ChainTipResponse {
  std::uint64_t height = 0;   // 0 without a tip
  std::string tip_hash;       // 64 hex digits; all zeros without a tip
  std::string state_root;     // 64 hex digits
  std::uint64_t note_count = 0;
};
inline constexpr json::FieldSpec kChainTipFields[] = {
    json::field<&ChainTipResponse::height>("height"),
    json::field<&ChainTipResponse::tip_hash>("tip_hash"),
    json::field<&ChainTipResponse::state_root>("state_root"),
    json::field<&ChainTipResponse::note_count>("note_count"),
};
inline constexpr json::Record<ChainTipResponse> kChainTipResponse{"struct ChainTipResponse", kChainTipFields};

// Reads the tip, then the state root, then the note count, in one read transaction (one commit's
// values); the first store error answers 500 with its display text and the later reads are not
// made.
HandlerResult<ChainTipResponse> chain_tip_handler(const NodeState& state);

// The block at `height` as a BlockView; 404 "Block at height {} not found"; 500 on a store error.
HandlerResult<BlockView> block_handler(const NodeState& state, std::uint64_t height);

// The routes' HTTP form (the block route refuses a bad height segment before the handler).
Reply chain_tip_route(const NodeState& state, const RouteInput& in);
Reply block_route(const NodeState& state, const RouteInput& in);

}  // namespace vantorel::daemon::server
