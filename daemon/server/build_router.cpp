/*
 * Builds the HTTP route table by binding each path to its handler. The node state is moved once
 * into a shared constant object, and the handlers that need it capture that pointer.
 */
#include "daemon/server/build_router.hpp"

#include <memory>

#include "daemon/server/chain_routes.hpp"
#include "daemon/server/checkpoint_route.hpp"
#include "daemon/server/note_scan_routes.hpp"
#include "daemon/server/submit_route.hpp"
#include "daemon/server/tiered_route.hpp"
#include "daemon/server/ws_route.hpp"

namespace vantorel::daemon::server {

Router build_router(NodeState state) {
  // Each capture of `s` adds an owner, so the state lives until the last handler holding it is
  // gone.
  const auto s = std::make_shared<const NodeState>(std::move(state));
  Router r;
  r.post_json("/v1/tx/submit", tx_submit_route(s));
  r.post_json("/v1/tx/tiered/submit", tiered_submit_route(s));
  r.get("/v1/chain/tip", [s](const RouteInput& in) { return chain_tip_route(*s, in); });
  // block_route() reads its height from parameter 0, so {height} must stay the first placeholder.
  r.get("/v1/chain/block/{height}", [s](const RouteInput& in) { return block_route(*s, in); });
  r.post_json("/v1/chain/checkpoint/verify", checkpoint_verify_route());
  r.post_json("/v1/wallet/notes/scan", note_scan_route(s));
  // Walks the stored leaves: its cost grows with the chain.
  r.post_json("/v1/wallet/notes/fuzzy-scan", fuzzy_scan_route(s), Router::Runs::LongWork);
  r.get("/v1/ws", ws_upgrade_route(s));
  return r;
}

}  // namespace vantorel::daemon::server
