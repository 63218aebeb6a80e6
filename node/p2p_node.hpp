#pragma once
// The peer network: P2pNode opens the P2P port (listen, then accept_loop), keeps one
// outbound_worker per configured peer (connect_peer), and runs the same protocol on every
// connection, whichever side opened it (peer_session):
//
//  1. both sides write their Hello at once, then read the other's; a first message that is not a
//     Hello, or another protocol version or magic, ends the connection with nothing recorded;
//  2. the peer's tip goes into the peer table, the connection's outgoing queue into the registry;
//  3. catch-up: when the peer announced a higher tip than ours, GetBlocks from our tip + 1; after
//     each BlocksResponse to it that moved our tip while the peer's tip is still above, the next
//     GetBlocks from the new tip + 1 (an empty reply, or one that moved nothing, ends catch-up);
//  4. reading until the connection fails: Hello ignored; GetBlocks answered on this connection
//     with at most what fits one frame; blocks handed to on_block_hook, an applied BroadcastBlock
//     relayed to every registered peer (its sender included); an announced transaction relayed
//     the first time this node sees it (RelayOnceSet).
// A block from the peer above our tip + 1 (a broadcast while we were behind, or after a missed
// one) is not applied: it raises what we know of the peer's tip and, unless a catch-up request
// is already out, starts catch-up from our tip + 1 on this connection. Blocks at or below the
// tip are ignored.
// After the greeting everything the connection sends goes through its queue and its writer task
// (node/peer_writer.hpp), on the connection's strand. A connection that ends closes its socket and
// queue and leaves the registry.
//
// Bounds: an outbound connect attempt and the Hello exchange each have a time limit; after the
// greeting a connection may stay idle for any time, but a frame whose first byte has arrived must
// be complete within FRAME_TIMEOUT (so a stalled partial frame holds its memory only that long).
// At most max_inbound accepted connections run at once (greeting or established). When all are
// taken, a new connection replaces the established inbound peer that has sent no complete frame
// for the longest time, if that is at least INBOUND_EVICTION_SILENCE (it is closed); otherwise the
// new one is closed at once. So peers that greet and then say nothing cannot keep newcomers out;
// outbound connections are never replaced. A failed accept is retried after a pause. The network
// writes no log line and reports nothing to anyone.
//
// Worst-case memory of one connection: reading, the frame (up to MAX_FRAME_SIZE, allocated only
// as its bytes arrive, 12 MiB for a moment while its buffer doubles) and, while it is decoded, the
// message and the decoder's buffers (at most DECODE_MEMORY_FACTOR times the frame): 8 + 16 =
// 24 MiB; handling, the message (at most 8 MiB), a copy of a block for the hook (4 MiB) and a
// reply or relay being encoded (its body and frame, 8 + 8 MiB): 28 MiB; plus the connection's own
// queued replies (up to OUTGOING_QUEUE_BYTE_LIMIT, after which the connection is closed): about
// 28 + 32 = 60 MiB. Broadcast frames are shared by every queue and counted once. Measured
// (bench/load_peer_frames): 16 peers sending 8 MiB frames at once cost the node 7 to 14 MiB each.
#include <utility>  // before Asio, for Boost 1.74 with GCC 12

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "node/p2p_message.hpp"
#include "node/peer_registry.hpp"
#include "node/relay_once.hpp"

namespace vantorel {

// The node's chain tip as the network sees it: (0, zeros) when the node has none.
struct NodeTip {
  std::uint64_t height = 0;
  Hash32 hash{};
  friend bool operator==(const NodeTip&, const NodeTip&) = default;
};

// What the network asks of the node's chain. Each is called synchronously in the calling
// connection's task, from several connections at once, and must never throw for any input.
// What became of a block handed to on_block_hook. Only the block at the tip + 1 (1 on an empty
// chain) is applied, so the chain never has a missing height.
enum class BlockOutcome : std::uint8_t {
  Applied,  // it was the next height and is now the tip
  Ahead,    // above the next height: not applied, the heights between must come first
  Refused,  // not a block, at or below the tip, or refused by the store
};
struct BlockResult {
  BlockOutcome outcome = BlockOutcome::Refused;
  std::uint64_t height = 0;  // the block's height (set for Applied and Ahead)
  friend bool operator==(const BlockResult&, const BlockResult&) = default;
};

struct NodeHooks {
  std::function<NodeTip()> tip_hook;
  std::function<BlockResult(Bytes block_bytes)> on_block_hook;
  // The stored blocks from `start` upward without gaps, at most `count`, and no more than fit
  // one BlocksResponse frame (BlocksResponseBudget).
  std::function<std::vector<Bytes>(std::uint64_t start, std::uint32_t count)> get_blocks_hook;
  // True when the transaction may be relayed.
  std::function<bool(Bytes tx_bytes)> on_tx_hook;
};

inline constexpr std::uint32_t SYNC_BATCH = MAX_BLOCKS_PER_RESPONSE;  // max_count of every catch-up GetBlocks
inline constexpr std::chrono::seconds RECONNECT_DELAY{3};
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{10};    // one outbound attempt, all addresses
inline constexpr std::chrono::seconds HANDSHAKE_TIMEOUT{10};  // our Hello out and theirs in
// A frame, once its first byte has arrived, must be complete within this (8 MiB in 60 s is about
// 1.1 Mbit/s); otherwise the connection is closed.
inline constexpr std::chrono::seconds FRAME_TIMEOUT{60};
inline constexpr std::size_t MAX_INBOUND_CONNECTIONS = 64;
// How long an established inbound peer must have been silent before a newcomer may replace it.
inline constexpr std::chrono::seconds INBOUND_EVICTION_SILENCE{60};
inline constexpr std::chrono::seconds ACCEPT_RETRY_DELAY{1};

// The connection-ending errors of the greeting (InvalidData).
inline constexpr const char* EXPECTED_HELLO_TEXT = "Expected Hello handshake as first message";
inline constexpr const char* INCOMPATIBLE_PEER_TEXT = "Incompatible P2P protocol version or magic bytes";

struct P2pOptions {
  std::chrono::steady_clock::duration reconnect_delay = RECONNECT_DELAY;
  std::chrono::steady_clock::duration connect_timeout = CONNECT_TIMEOUT;
  std::chrono::steady_clock::duration handshake_timeout = HANDSHAKE_TIMEOUT;
  std::chrono::steady_clock::duration frame_timeout = FRAME_TIMEOUT;
  std::size_t max_inbound = MAX_INBOUND_CONNECTIONS;
  std::chrono::steady_clock::duration inbound_eviction_silence = INBOUND_EVICTION_SILENCE;
  std::chrono::steady_clock::duration accept_retry_delay = ACCEPT_RETRY_DELAY;
  std::size_t tx_relay_memory = TX_RELAY_MEMORY;
};

// Resolves a peer or listen address text: "ip:port" and "[v6]:port" give that address; any other
// "host:port" is looked up through the system resolver (off the calling thread), giving its
// addresses in the resolver's order. No port, a port that is not a number from 0 to 65535 (a
// leading + allowed), or a lookup that gives nothing: invalid_argument; a failed lookup: the
// resolver's error.
boost::asio::awaitable<std::variant<std::vector<boost::asio::ip::tcp::endpoint>, boost::system::error_code>>
resolve_address(std::string text);

struct ListenResult {
  boost::system::error_code error;          // set when nothing could be bound
  boost::asio::ip::tcp::endpoint local;     // the bound address (the chosen port when 0 was asked)
};

// Cheap to copy: copies share everything.
class P2pNode {
 public:
  // Connections and workers run on `executor` (each connection on its own strand).
  P2pNode(boost::asio::any_io_executor executor, std::string node_id, std::shared_ptr<PeerManager> peer_manager,
          NodeHooks hooks, P2pOptions options = {});

  // Resolves `address`, binds a listener on the first resolved address that takes it and starts
  // accept_loop; the error of the resolution or of the last failed bind otherwise.
  boost::asio::awaitable<ListenResult> listen(std::string address) const;

  // Starts an outbound_worker for `address` and returns at once. The worker resolves the text anew
  // for every attempt, runs the connection when one opens, and starts the next attempt
  // RECONNECT_DELAY after every outcome, for the life of the executor.
  void connect_peer(std::string address) const;

  const std::string& node_id() const;
  // Accepted connections running now (greeting or established).
  std::size_t inbound_connections() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vantorel
