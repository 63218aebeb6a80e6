#pragma once
// A set of io_contexts, each run by exactly one thread of its own. Work handed to one of them
// never meets another thread's locks or wake-ups, and everything on one context runs in order
// (each context is an implicit strand). The HTTP server spreads its connections over them.
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "daemon/asio.hpp"

namespace vantorel::daemon {

class IoContextPool {
 public:
  // `count` contexts (at least one), not yet running.
  explicit IoContextPool(std::size_t count);
  // Stops and joins, then destroys the contexts (pending work is discarded).
  ~IoContextPool();
  IoContextPool(const IoContextPool&) = delete;
  IoContextPool& operator=(const IoContextPool&) = delete;

  // Starts one thread per context; they run until stop(). Throws std::system_error when a
  // thread cannot be started (the ones already started keep running until stop()).
  void start();
  // Makes every context return from run() and joins the threads. Idempotent.
  void stop();

  // One executor per context, in a fixed order.
  std::vector<asio::any_io_executor> executors() const;

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace vantorel::daemon
