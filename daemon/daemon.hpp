#pragma once
// The daemon program: daemon_main builds the runtime (one io_context run by one thread per
// logical processor, for the node's own tasks) and the HTTP connections' threads (one
// io_context and one thread per logical processor), and runs run_daemon on the runtime to
// completion; run_daemon is the start-up sequence, serving, and the graceful stop on SIGINT or
// SIGTERM.
#include <string>
#include <vector>

#include "daemon/asio.hpp"

namespace vantorel::daemon {

// Program entry: returns 0 after run_daemon has finished and the runtime is gone; ends the
// process with "Failed building the Runtime: ..." when the runtime cannot be built.
int daemon_main(int argc, char** argv);

// Start-up in order: logging, arguments, start lines, store, mempool, event channel, node state,
// [peer network, outbound workers], [assembler], router, RPC address, RPC listener, serving
// until SIGINT or SIGTERM. A failing step ends the program with its message and the error's
// debug text. HTTP connections run on `connection_executors` in turn (see server::serve).
asio::awaitable<void> run_daemon(std::vector<std::string> args,
                                 std::vector<asio::any_io_executor> connection_executors = {});

// Completes on the first signal delivered to `signals` (SIGINT or SIGTERM; at once when it is
// null: no signal could be watched) after logging "Received shutdown signal, terminating
// gracefully..."; from then on both have their default effect again, so a second signal of either
// kind ends the process at once.
asio::awaitable<void> shutdown_signal(asio::signal_set* signals);

}  // namespace vantorel::daemon
