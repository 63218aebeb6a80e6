#pragma once
// A test fixture for route handlers run in process: node state over a new store in a temporary
// directory, an empty pool, and a receiver subscribed to the event channel before any handler
// runs.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <variant>

#include "daemon/node_state.hpp"
#include "daemon/server/node_event.hpp"
#include "protocol/mempool.hpp"
#include "storage/tests/store_test_util.hpp"

namespace vantorel::daemon::server {

class HandlerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.emplace(NodeState{vantorel::testing::open_ok(dir_.file()), std::make_shared<Mempool>(MEMPOOL_CAPACITY),
                             EventSender(EVENT_CHANNEL_CAPACITY)});
    events_.emplace(state_->events.subscribe());
  }

  // The JSON text of the next announced event, if one is waiting.
  std::optional<std::string> next_event() {
    auto r = events_->try_recv();
    if (auto* e = std::get_if<EventText>(&r)) return **e;
    return std::nullopt;
  }

  vantorel::testing::TempDir dir_;
  std::optional<NodeState> state_;
  std::optional<EventReceiver> events_;
};

}  // namespace vantorel::daemon::server
