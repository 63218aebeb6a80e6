#include "daemon/server/build_router.hpp"

#include <memory>

#include "daemon/server/chain_routes.hpp"
#include "daemon/server/submit_route.hpp"

namespace vantorel::daemon::server {

Router build_router(NodeState state) {
  const auto s = std::make_shared<const NodeState>(std::move(state));
  Router r;
  r.post_json("/v1/tx/submit", tx_submit_route(s));
  // 2 POST /v1/tx/tiered/submit: registered here when it exists.
  r.get("/v1/chain/tip", [s](const RouteInput& in) { return chain_tip_route(*s, in); });
  r.get("/v1/chain/block/{height}", [s](const RouteInput& in) { return block_route(*s, in); });
  // 5 POST /v1/chain/checkpoint/verify, 6 POST /v1/wallet/notes/scan,
  // 7 POST /v1/wallet/notes/fuzzy-scan and 8 GET /v1/ws: registered here when they exist.
  return r;
}

}  // namespace vantorel::daemon::server
