#include "daemon/daemon.hpp"

#include <boost/asio/redirect_error.hpp>

#include <algorithm>
#include <csignal>
#include <exception>
#include <future>
#include <memory>
#include <thread>

#include "daemon/assembler.hpp"
#include "daemon/config.hpp"
#include "daemon/descriptor_limit.hpp"
#include "daemon/error_text.hpp"
#include "daemon/fatal.hpp"
#include "daemon/io_context_pool.hpp"
#include "daemon/logging.hpp"
#include "daemon/node_hooks.hpp"
#include "daemon/node_state.hpp"
#include "daemon/server/build_router.hpp"
#include "daemon/server/http_server.hpp"
#include "daemon/socket_address.hpp"
#include "node/p2p_node.hpp"
#include "node/peer_registry.hpp"

namespace vantorel::daemon {

asio::awaitable<void> shutdown_signal(asio::signal_set* signals) {
  if (signals) {  // null when Ctrl-C cannot be watched: stop as if it had come
    error_code ec;
    co_await signals->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    signals->clear(ec);  // SIGINT and SIGTERM have their default effect again
  }
  VANTOREL_INFO("Received shutdown signal, terminating gracefully...");
}

asio::awaitable<void> run_daemon(std::vector<std::string> args,
                                 std::vector<asio::any_io_executor> connection_executors) {
  // 1-2: logging, then the command line.
  log::init_logging();
  const NodeConfig config = parse_args(args);

  // 3: start lines.
  VANTOREL_INFO("Starting Vantorel Post-Quantum Node Daemon");
  VANTOREL_INFO("RPC: http://{}:{}, P2P: {}:{}", config.bind, config.rpc_port, config.bind, config.p2p_port);
  VANTOREL_INFO("Opening persistent storage at '{}'", config.db_path);

  // 4: the chain store.
  auto opened = ChainStore::open(config.db_path);
  if (!opened.ok()) fatal("Failed to open persistent storage", opened.error().fmt_debug());
  const ChainStore store = std::move(opened).value();

  // 5-7: mempool, event channel (no subscriber yet), shared state for the HTTP handlers.
  const auto mempool = std::make_shared<Mempool>(MEMPOOL_CAPACITY);
  const server::EventSender events(server::EVENT_CHANNEL_CAPACITY);
  NodeState rpc_state{store, mempool, events};

  // 8: peer table and manager (the broadcast registry).
  const auto peer_manager = std::make_shared<PeerManager>(std::make_shared<PeerTable>(MAX_PEERS));

  // 9-11: the node hooks, the listen text and node id, the P2P node.
  const std::string p2p_listen = format("{}:{}", config.bind, config.p2p_port);
  const P2pNode p2p(co_await asio::this_coro::executor, format("vantorel-node-{}", config.p2p_port), peer_manager,
                    make_node_hooks(store, events));

  // 12-13: the P2P listener (host names resolve here), then its line.
  auto listening = p2p.listen(p2p_listen);  // named: see step 20
  const ListenResult listened = co_await std::move(listening);
  if (listened.error) fatal("Failed to bind P2P port", debug_text(listened.error));
  VANTOREL_INFO("Vantorel P2P listening on {}", p2p_listen);

  // 14: one outbound worker per configured peer, in order, duplicates included.
  for (const std::string& peer : config.peers) {
    p2p.connect_peer(peer);
    VANTOREL_INFO("Spawned outbound P2P worker for peer {}", peer);
  }

  // 15: block assembler.
  if (config.mine) {
    if (config.assemble_interval == 0) fatal_message("`period` must be non-zero.");
    // Nothing temporary in a co_await expression (see step 20).
    const auto executor = co_await asio::this_coro::executor;
    auto miner_state = std::make_shared<const NodeState>(NodeState{store, mempool, events});
    asio::co_spawn(executor, miner_task(std::move(miner_state), peer_manager, config.assemble_interval),
                   asio::detached);
  }

  // 16: the router takes the node state.
  server::Router router = server::build_router(std::move(rpc_state));

  // 17: the RPC address, without name resolution.
  const auto parsed = parse_socket_address(format("{}:{}", config.bind, config.rpc_port));
  if (const auto* e = std::get_if<AddrParseError>(&parsed)) fatal("Invalid RPC bind address", debug_text(*e));
  const tcp::endpoint endpoint = std::get<tcp::endpoint>(parsed);

  // 18: the RPC listener.
  tcp::acceptor acceptor(co_await asio::this_coro::executor);
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) fatal("Failed to bind RPC TCP port", debug_text(ec));

  // 19-20: serve until SIGINT or SIGTERM (a service manager's stop request is this system's
  // console interrupt), then drain. Both are watched from just before the listening line, so a
  // signal sent by anyone who has seen that line always gets the graceful stop.
  auto signals = std::make_shared<asio::signal_set>(co_await asio::this_coro::executor);
  error_code int_ec, term_ec;
  signals->add(SIGINT, int_ec);
  signals->add(SIGTERM, term_ec);
  auto watch = [signals, watching = !int_ec || !term_ec]() -> asio::awaitable<void> {
    co_await shutdown_signal(watching ? signals.get() : nullptr);
  };
  VANTOREL_INFO("Vantorel RPC server listening on http://{}", to_text(endpoint));
  // The awaitable is named: GCC 12 destroys temporaries of a co_await expression twice when
  // the coroutine is destroyed while suspended there.
  server::ServerLimits limits;
  limits.max_connections = server::ServerLimits::connections_for_descriptors(descriptor_limit());
  auto serving =
      server::serve(std::move(acceptor), std::move(router), watch, limits, std::move(connection_executors));
  ec = co_await std::move(serving);
  if (ec) fatal("Server failed", debug_text(ec));
  // 21: everything held here is released; daemon_main then ends the remaining tasks.
}

int daemon_main(int argc, char** argv) {
  // A closed standard output or a peer that went away must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Nor may a chain file that reaches the file-size limit: the commit fails and says so instead.
  std::signal(SIGXFSZ, SIG_IGN);
  // Every connection and peer takes a descriptor: take all the system grants (the HTTP server
  // holds its connections below the limit).
  raise_descriptor_limit();
  std::vector<std::string> args(argv, argv + argc);

  std::unique_ptr<asio::io_context> runtime;
  // HTTP connections: one io_context per thread, so that requests on different threads share
  // no scheduler lock (a single shared io_context spent about a third of the node's CPU time
  // waking and waiting on its locks under load).
  std::unique_ptr<IoContextPool> connection_pool;
  std::vector<std::thread> workers;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  try {
    runtime = std::make_unique<asio::io_context>(static_cast<int>(threads));
    connection_pool = std::make_unique<IoContextPool>(threads);
  } catch (const boost::system::system_error& e) {
    fatal("Failed building the Runtime", debug_text(e.code()));
  }
  auto work = asio::make_work_guard(*runtime);

  std::promise<std::exception_ptr> finished;
  asio::co_spawn(*runtime, run_daemon(std::move(args), connection_pool->executors()),
                 [&finished](std::exception_ptr e) { finished.set_value(e); });
  try {
    connection_pool->start();
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back([&runtime] { runtime->run(); });
  } catch (const std::system_error& e) {
    fatal("Failed building the Runtime", debug_text(error_code(e.code().value(), boost::system::system_category())));
  }

  const std::exception_ptr failure = finished.get_future().get();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      fatal("Daemon failed", e.what());
    }
  }
  // Every task still alive (peer sessions, the miner, WebSocket streams) ends with the runtime
  // and the connections' contexts. The connections go first: what they still hold (the
  // server's state with its listener) belongs to the runtime.
  work.reset();
  runtime->stop();
  connection_pool->stop();
  for (auto& t : workers) t.join();
  connection_pool.reset();
  runtime.reset();
  return 0;
}

}  // namespace vantorel::daemon
