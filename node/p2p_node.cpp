#include "node/p2p_node.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "node/p2p_frame_io.hpp"
#include "node/peer_writer.hpp"
#include "node/socket_text.hpp"

namespace vantorel {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

using Clock = std::chrono::steady_clock;

// One accepted connection as the listener sees it, for the inbound cap and its replacement rule.
struct InboundPeer {
  std::atomic<Clock::rep> last_heard{0};  // when its last complete frame (or its Hello) came in
  // Guarded by P2pNode::Shared::inbound_mutex.
  bool established = false;
  bool evicted = false;        // chosen for replacement; its close is on the way
  std::function<void()> close;  // set once established
};

}  // namespace

struct P2pNode::Shared {
  Shared(asio::any_io_executor ex, std::string id, std::shared_ptr<PeerManager> pm, NodeHooks h, P2pOptions o)
      : executor(std::move(ex)), node_id(std::move(id)), peers(std::move(pm)), hooks(std::move(h)), options(o),
        relayed(o.tx_relay_memory) {}

  asio::any_io_executor executor;
  const std::string node_id;
  const std::shared_ptr<PeerManager> peers;
  const NodeHooks hooks;
  const P2pOptions options;
  RelayOnceSet relayed;

  std::mutex inbound_mutex;
  std::vector<std::shared_ptr<InboundPeer>> inbound;  // every accepted connection still running
  std::size_t evicting = 0;                           // of those, the ones chosen for replacement
};

namespace {

using SharedNode = std::shared_ptr<P2pNode::Shared>;

// Closes a socket when its time runs out before disarm(). The socket, this object and the timer's
// handler all live on the socket's strand, so the close never races the socket's other use.
class Deadline {
 public:
  Deadline(tcp::socket& socket, std::chrono::steady_clock::duration timeout)
      : timer_(socket.get_executor()), state_(std::make_shared<State>()) {
    timer_.expires_after(timeout);
    timer_.async_wait([state = state_, &socket](const error_code& ec) {
      if (ec || state->disarmed) return;  // a disarmed deadline never touches the socket again
      state->expired = true;
      error_code ignored;
      socket.close(ignored);
    });
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() { disarm(); }

  void disarm() {
    state_->disarmed = true;
    timer_.cancel();
  }
  bool expired() const { return state_->expired; }

 private:
  struct State {
    bool disarmed = false;
    bool expired = false;
  };
  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

// A decimal port from 0 to 65535, with an optional leading '+'.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  if (text.size() > 1 && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

// A function that closes the socket on its own strand, unless it is gone by then.
std::function<void()> closer(const std::shared_ptr<tcp::socket>& socket) {
  return [weak = std::weak_ptr<tcp::socket>(socket), strand = socket->get_executor()] {
    asio::post(strand, [weak] {
      if (auto s = weak.lock()) {
        error_code ignore;
        s->close(ignore);
      }
    });
  };
}

// Holds one slot of the inbound cap for the life of an accepted connection.
class InboundSlot {
 public:
  // A slot, or none when the cap is reached and no established peer has been silent long enough
  // to give up its own (that one, when there is one, is closed).
  static std::shared_ptr<InboundSlot> take(const SharedNode& node) {
    const Clock::rep now = Clock::now().time_since_epoch().count();
    const Clock::rep silence =
        std::chrono::duration_cast<Clock::duration>(node->options.inbound_eviction_silence).count();
    std::shared_ptr<InboundPeer> victim;
    auto peer = std::make_shared<InboundPeer>();
    {
      std::lock_guard lock(node->inbound_mutex);
      if (node->inbound.size() - node->evicting >= node->options.max_inbound) {
        for (const auto& candidate : node->inbound) {
          if (!candidate->established || candidate->evicted) continue;
          const Clock::rep heard = candidate->last_heard.load();
          if (now - heard < silence) continue;
          if (!victim || heard < victim->last_heard.load()) victim = candidate;
        }
        if (!victim) return nullptr;
        victim->evicted = true;
        ++node->evicting;
      }
      node->inbound.push_back(peer);
    }
    if (victim) victim->close();
    return std::make_shared<InboundSlot>(node, std::move(peer));
  }

  InboundSlot(SharedNode node, std::shared_ptr<InboundPeer> peer) : node_(std::move(node)), peer_(std::move(peer)) {}
  InboundSlot(const InboundSlot&) = delete;
  InboundSlot& operator=(const InboundSlot&) = delete;
  ~InboundSlot() {
    std::lock_guard lock(node_->inbound_mutex);
    if (peer_->evicted) --node_->evicting;
    std::erase(node_->inbound, peer_);
  }

  const std::shared_ptr<InboundPeer>& peer() const { return peer_; }

 private:
  SharedNode node_;
  std::shared_ptr<InboundPeer> peer_;
};

void heard_from(InboundPeer* peer) {
  if (peer != nullptr) peer->last_heard.store(Clock::now().time_since_epoch().count());
}

// What an established connection's message handling needs besides its socket.
struct Session {
  SharedNode node;
  std::uint64_t peer_tip;  // the highest height the peer has shown (its Hello, blocks ahead of us)
  QueueSender own;         // this connection's replies and catch-up requests
  bool awaiting_blocks = false;  // a catch-up GetBlocks of ours is unanswered

  void request_blocks_from(std::uint64_t start) {
    awaiting_blocks = own.send(P2pMessage{GetBlocks{start, SYNC_BATCH}}) == SendResult::Queued;
  }

  BlockOutcome offer(Bytes block) {
    const BlockResult result = node->hooks.on_block_hook(std::move(block));
    if (result.outcome == BlockOutcome::Ahead) peer_tip = std::max(peer_tip, result.height);
    return result.outcome;
  }

  void on_blocks(std::vector<Bytes> blocks) {
    const bool ours = std::exchange(awaiting_blocks, false);
    const bool follow = ours && !blocks.empty();
    const std::uint64_t before = follow ? node->hooks.tip_hook().height : 0;
    for (Bytes& block : blocks) (void)offer(std::move(block));
    if (!follow) return;
    // Still behind the peer and this reply moved us: ask for the next stretch.
    const std::uint64_t after = node->hooks.tip_hook().height;
    if (after > before && peer_tip > after) request_blocks_from(after + 1);
  }

  void on_broadcast_block(const P2pMessage& message) {
    switch (offer(std::get<BroadcastBlock>(message).block_bytes)) {
      case BlockOutcome::Applied: node->peers->broadcast_message(message); break;
      case BlockOutcome::Ahead:
        // Heights are missing below it: fetch them from this peer, in order.
        if (!awaiting_blocks) request_blocks_from(node->hooks.tip_hook().height + 1);
        break;
      case BlockOutcome::Refused: break;
    }
  }

  void handle(P2pMessage message) {
    if (auto* m = std::get_if<GetBlocks>(&message)) {
      std::vector<Bytes> blocks = node->hooks.get_blocks_hook(m->start_height, m->max_count);
      (void)own.send(P2pMessage{BlocksResponse{std::move(blocks)}});  // dropped when nobody writes
    } else if (auto* r = std::get_if<BlocksResponse>(&message)) {
      on_blocks(std::move(r->blocks_payload));
    } else if (std::holds_alternative<BroadcastBlock>(message)) {
      on_broadcast_block(message);
    } else if (auto* t = std::get_if<BroadcastTx>(&message)) {
      if (node->hooks.on_tx_hook(t->tx_bytes) && node->relayed.first_time(t->tx_bytes))
        node->peers->broadcast_message(message);
    }
    // A Hello after the greeting changes nothing.
  }
};

// The connection protocol on `socket`, which must run on the socket's strand (as this coroutine
// does). Returns why the connection ended.
// `inbound` is the connection's slot when it was accepted (null for an outbound one).
asio::awaitable<P2pError> peer_session(SharedNode node, tcp::socket socket_in, std::string key, NodeTip our_tip,
                                       std::shared_ptr<InboundPeer> inbound) {
  auto socket = std::make_shared<tcp::socket>(std::move(socket_in));
  error_code ignored;
  socket->set_option(tcp::no_delay(true), ignored);

  // Greeting: our Hello goes out before anything is read; both within the handshake time.
  std::optional<Deadline> greeting;
  greeting.emplace(*socket, node->options.handshake_timeout);
  const P2pMessage hello{Hello{PROTOCOL_VERSION, P2P_MAGIC, node->node_id, our_tip.height, our_tip.hash}};
  // Every awaitable is named: GCC 12 destroys the temporaries of a co_await expression twice when
  // the coroutine is destroyed while suspended there (as sessions are when the runtime ends).
  auto greeting_out = write_frame(*socket, hello);
  if (auto error = co_await std::move(greeting_out)) co_return std::move(*error);
  auto greeting_in = read_frame(*socket);
  auto first = co_await std::move(greeting_in);
  if (auto* e = std::get_if<P2pError>(&first)) co_return std::move(*e);
  const bool expired = greeting->expired();
  greeting.reset();
  if (expired) co_return P2pError{P2pErrorKind::Io, "handshake timed out", asio::error::timed_out};
  const auto* theirs = std::get_if<Hello>(&std::get<P2pMessage>(first));
  if (theirs == nullptr) co_return P2pError{P2pErrorKind::InvalidData, EXPECTED_HELLO_TEXT, {}};
  if (theirs->protocol_version != PROTOCOL_VERSION || theirs->magic != P2P_MAGIC)
    co_return P2pError{P2pErrorKind::InvalidData, INCOMPATIBLE_PEER_TEXT, {}};

  // Established: replaceable when silent, record, register, catch-up request, writer.
  if (inbound) {
    heard_from(inbound.get());
    std::lock_guard lock(node->inbound_mutex);
    inbound->close = closer(socket);
    inbound->established = true;
  }
  node->peers->peer_table()->update_peer_tip(key, theirs->tip_height, theirs->tip_hash);
  // A peer that lets its queue overflow (it stops reading) loses the connection: the close is
  // posted to this strand, where it fails the pending read and write.
  auto queue = make_outgoing_queue(OUTGOING_QUEUE_BYTE_LIMIT, closer(socket));
  Session session{node, theirs->tip_height, queue.sender, false};
  node->peers->register_peer(key, std::move(queue.sender));
  if (session.peer_tip > our_tip.height) session.request_blocks_from(our_tip.height + 1);
  asio::co_spawn(
      socket->get_executor(),
      [socket, receiver = std::move(queue.receiver)]() mutable -> asio::awaitable<void> {
        auto writer = run_peer_writer(*socket, std::move(receiver));  // named: no temporary across the wait
        (void)co_await std::move(writer);
        error_code ignore;
        socket->shutdown(tcp::socket::shutdown_send, ignore);
      },
      asio::detached);

  P2pError ended;
  for (;;) {
    // Idle for as long as the peer likes; from the frame's first byte on, the frame time runs.
    error_code waited;
    auto readable = socket->async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, waited));
    co_await std::move(readable);
    std::optional<Deadline> frame;
    if (!waited) frame.emplace(*socket, node->options.frame_timeout);
    auto reading = read_frame(*socket);
    auto next = co_await std::move(reading);
    if (frame && frame->expired()) {
      ended = P2pError{P2pErrorKind::Io, "frame timed out", asio::error::timed_out};
      break;
    }
    frame.reset();
    if (auto* e = std::get_if<P2pError>(&next)) {
      ended = std::move(*e);
      break;
    }
    heard_from(inbound.get());
    session.handle(std::move(std::get<P2pMessage>(next)));
  }

  // End: the socket and the queue close (a waiting writer ends, a running write fails), and the
  // registry forgets this connection unless a newer one took its address.
  socket->close(ignored);
  session.own.close();
  node->peers->unregister_peer(key, session.own);
  co_return ended;
}

asio::awaitable<void> accept_loop(SharedNode node, std::shared_ptr<tcp::acceptor> acceptor) {
  for (;;) {
    tcp::socket socket(asio::make_strand(node->executor));
    error_code ec;
    auto accepting = acceptor->async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(accepting);
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
    if (ec) {
      // For example no descriptor left: the listener stays and tries again after a pause.
      asio::steady_timer pause(node->executor, node->options.accept_retry_delay);
      auto waiting = pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_await std::move(waiting);
      continue;
    }
    auto slot = InboundSlot::take(node);
    if (!slot) {
      socket.close(ec);  // over the cap, nobody to replace: closed at once
      continue;
    }
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) continue;  // already gone; the slot is given back here
    std::string key = endpoint_text(remote);
    const NodeTip tip = node->hooks.tip_hook();
    const auto executor = socket.get_executor();
    asio::co_spawn(executor, peer_session(node, std::move(socket), std::move(key), tip, slot->peer()),
                   [slot](std::exception_ptr, P2pError) {});
  }
}

// One outbound attempt: the addresses in order until one connects, all within connect_timeout.
asio::awaitable<bool> connect_any(tcp::socket& socket, const std::vector<tcp::endpoint>& endpoints,
                                  std::chrono::steady_clock::duration timeout) {
  Deadline deadline(socket, timeout);
  for (const tcp::endpoint& endpoint : endpoints) {
    error_code ec;
    socket.close(ec);
    socket.open(endpoint.protocol(), ec);
    if (ec) continue;
    auto connecting = socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(connecting);
    if (deadline.expired()) co_return false;
    if (!ec) co_return true;
  }
  co_return false;
}

// Runs on its own strand for the life of the executor.
asio::awaitable<void> outbound_worker(SharedNode node, std::string address) {
  const auto strand = co_await asio::this_coro::executor;
  for (;;) {
    auto resolving = resolve_address(address);
    auto resolved = co_await std::move(resolving);
    if (const auto* endpoints = std::get_if<std::vector<tcp::endpoint>>(&resolved)) {
      tcp::socket socket(strand);
      auto connecting = connect_any(socket, *endpoints, node->options.connect_timeout);
      if (co_await std::move(connecting)) {
        const NodeTip tip = node->hooks.tip_hook();
        auto session = peer_session(node, std::move(socket), address, tip, nullptr);
        (void)co_await std::move(session);
      }
    }
    asio::steady_timer pause(strand, node->options.reconnect_delay);
    error_code ec;
    auto waiting = pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(waiting);
  }
}

}  // namespace

asio::awaitable<std::variant<std::vector<tcp::endpoint>, error_code>> resolve_address(std::string text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) co_return make_error_code(asio::error::invalid_argument);
  std::string host = text.substr(0, colon);
  const std::string service = text.substr(colon + 1);
  const auto port = parse_port(service);
  if (!port) co_return make_error_code(asio::error::invalid_argument);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  // An address literal needs no lookup.
  error_code ec;
  const auto literal = asio::ip::make_address(host, ec);
  if (!ec) co_return std::vector<tcp::endpoint>{tcp::endpoint(literal, *port)};

  tcp::resolver resolver(co_await asio::this_coro::executor);
  // Without "address configured": a host with only loopback addresses still resolves "localhost".
  auto resolving = resolver.async_resolve(host, service, tcp::resolver::numeric_service,
                                          asio::redirect_error(asio::use_awaitable, ec));
  const auto results = co_await std::move(resolving);
  if (ec) co_return ec;
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  if (endpoints.empty()) co_return make_error_code(asio::error::invalid_argument);
  co_return endpoints;
}

P2pNode::P2pNode(asio::any_io_executor executor, std::string node_id, std::shared_ptr<PeerManager> peer_manager,
                 NodeHooks hooks, P2pOptions options)
    : shared_(std::make_shared<Shared>(std::move(executor), std::move(node_id), std::move(peer_manager),
                                       std::move(hooks), options)) {}

asio::awaitable<ListenResult> P2pNode::listen(std::string address) const {
  auto resolving = resolve_address(std::move(address));
  auto resolved = co_await std::move(resolving);
  if (auto* ec = std::get_if<error_code>(&resolved)) co_return ListenResult{*ec, {}};

  error_code last;
  for (const tcp::endpoint& endpoint : std::get<std::vector<tcp::endpoint>>(resolved)) {
    auto acceptor = std::make_shared<tcp::acceptor>(shared_->executor);
    error_code ec;
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      last = ec;
      continue;
    }
    const tcp::endpoint local = acceptor->local_endpoint(ec);
    asio::co_spawn(shared_->executor, accept_loop(shared_, std::move(acceptor)), asio::detached);
    co_return ListenResult{{}, local};
  }
  co_return ListenResult{last, {}};
}

void P2pNode::connect_peer(std::string address) const {
  asio::co_spawn(asio::make_strand(shared_->executor), outbound_worker(shared_, std::move(address)), asio::detached);
}

const std::string& P2pNode::node_id() const { return shared_->node_id; }

std::size_t P2pNode::inbound_connections() const {
  std::lock_guard lock(shared_->inbound_mutex);
  return shared_->inbound.size();
}

}  // namespace vantorel
