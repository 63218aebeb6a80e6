#pragma once
// The daemon's route table over the shared node state.
#include "daemon/node_state.hpp"
#include "daemon/server/router.hpp"

namespace vantorel::daemon::server {

// Registers the routes in table order, each for its one method:
//   1 POST /v1/tx/submit               2 POST /v1/tx/tiered/submit
//   3 GET  /v1/chain/tip               4 GET  /v1/chain/block/{height}
//   5 POST /v1/chain/checkpoint/verify 6 POST /v1/wallet/notes/scan
//   7 POST /v1/wallet/notes/fuzzy-scan 8 GET  /v1/ws
// Handlers share `state` (held by the router for its whole life).
Router build_router(NodeState state);

}  // namespace vantorel::daemon::server
