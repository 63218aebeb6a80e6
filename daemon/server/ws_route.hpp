#pragma once
// GET /v1/ws: the node-event stream over WebSocket. ws_upgrade_handler runs the upgrade checks
// (first failure answers) and replies 101 with exactly "Connection: upgrade", "Upgrade:
// websocket" and "Sec-WebSocket-Accept"; the connection then belongs to ws_event_task, which
// subscribes to the event channel and sends each event sent after that moment as one text frame
// of its compact JSON (the event's one shared text). The stream is one-way: nothing is ever read
// from the client (no pong, no close frame back), nothing is sent while idle. The client is
// dropped, without a close frame, when it falls behind what the event channel holds (see
// EventSender), when a write fails, when one write takes longer than WS_WRITE_TIMEOUT (a client
// that stopped reading), or when it has closed or reset its connection: that is seen without
// reading, at once, or within WS_GONE_CHECK_INTERVAL for a client that has sent data.
#include <chrono>
#include <memory>

#include "daemon/node_state.hpp"
#include "daemon/server/http_types.hpp"

namespace vantorel::daemon::server {

// Longest time one event may take to be accepted by the connection.
inline constexpr std::chrono::seconds WS_WRITE_TIMEOUT{10};
// How often the connection of a client that has sent data (left unread) is checked for a hang-up.
inline constexpr std::chrono::seconds WS_GONE_CHECK_INTERVAL{1};
// Kernel send buffer requested for each stream connection: bounds what a client that stopped
// reading holds in the kernel (the system doubles the request for its bookkeeping).
inline constexpr int WS_SEND_BUFFER_BYTES = 64 * 1024;

// The handler of GET /v1/ws (HEAD reaches it too and is refused with 405).
Reply ws_upgrade_handler(const NodeState& state, const Request& request);

// Sec-WebSocket-Accept for a client key: base64(SHA-1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")).
std::string websocket_accept_key(std::string_view client_key);

Handler ws_upgrade_route(std::shared_ptr<const NodeState> state);

}  // namespace vantorel::daemon::server
