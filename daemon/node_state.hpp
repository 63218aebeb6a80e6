#pragma once
// The state every HTTP handler and the block assembler share: the chain store handle, the one
// mempool and the sending side of the node-event channel. Copies share all three; it never
// changes after start-up.
#include <memory>

#include "daemon/server/node_event.hpp"
#include "protocol/mempool.hpp"
#include "storage/chain_store.hpp"

namespace vantorel::daemon {

struct NodeState {
  ChainStore store;
  std::shared_ptr<Mempool> mempool;
  server::EventSender events;
};

}  // namespace vantorel::daemon
