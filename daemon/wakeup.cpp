#include "daemon/wakeup.hpp"

#include <boost/asio/bind_executor.hpp>

namespace vantorel::daemon {

// Every access to `timer` and `pending` runs on `strand`, so a notify that arrives before the
// wait has started is remembered instead of lost.
struct Wakeup::State {
  explicit State(asio::any_io_executor ex) : strand(asio::make_strand(ex)), timer(strand) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  bool pending = false;
};

Wakeup::Wakeup(asio::any_io_executor executor) : state_(std::make_shared<State>(std::move(executor))) {}

void Wakeup::notify() const {
  asio::post(state_->strand, [weak = std::weak_ptr<State>(state_)] {
    if (const auto s = weak.lock()) {
      if (s->timer.cancel() == 0) s->pending = true;
    }
  });
}

asio::awaitable<void> Wakeup::wait() const {
  auto initiate = [s = state_](auto handler) {
    asio::post(s->strand, [s, handler = std::move(handler)]() mutable {
      // The waiter resumes on its own executor, never inline on the strand.
      auto ex = asio::get_associated_executor(handler, s->strand);
      auto resume = asio::bind_executor(ex, [handler = std::move(handler)](error_code) mutable {
        handler(error_code{});
      });
      if (s->pending) {
        s->pending = false;
        asio::post(ex, [resume = std::move(resume)]() mutable { resume(error_code{}); });
        return;
      }
      s->timer.expires_at(asio::steady_timer::time_point::max());
      s->timer.async_wait(std::move(resume));
    });
  };
  // notify() cancels the timer; the "aborted" result of the wait is its normal end.
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(error_code)>(
      std::move(initiate), asio::use_awaitable);
}

}  // namespace vantorel::daemon
