/*
 * Runs a fixed set of Asio contexts, one thread each. The constructor builds contexts and work
 * guards, start() adds the threads, and stop() undoes the guards and threads before the destructor
 * frees the contexts.
 */
#include "daemon/io_context_pool.hpp"

#include <algorithm>

namespace vantorel::daemon {

IoContextPool::IoContextPool(std::size_t count) {
  count = std::max<std::size_t>(1, count);
  contexts_.reserve(count);
  work_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // One thread runs each context: the hint lets Asio skip work meant for several.
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    // Without a guard, run() would return as soon as its context had nothing queued, ending the
    // thread.
    work_.push_back(asio::make_work_guard(*contexts_.back()));
  }
}

IoContextPool::~IoContextPool() {
  stop();
  contexts_.clear();
}

void IoContextPool::start() {
  // Counting from threads_.size() means a repeated call starts only the contexts that still lack a
  // thread.
  for (std::size_t i = threads_.size(); i < contexts_.size(); ++i) {
    threads_.emplace_back([ctx = contexts_[i].get()] { ctx->run(); });
  }
}

void IoContextPool::stop() {
  work_.clear();
  for (auto& ctx : contexts_) ctx->stop();
  for (auto& t : threads_) t.join();
  // Joined threads must go, or a second stop() would join them again.
  threads_.clear();
}

std::vector<asio::any_io_executor> IoContextPool::executors() const {
  std::vector<asio::any_io_executor> out;
  out.reserve(contexts_.size());
  for (const auto& ctx : contexts_) out.emplace_back(ctx->get_executor());
  return out;
}

}  // namespace vantorel::daemon
