// Cost of the daemon's log calls: one the filter rejects (must stay a comparison or two, with
// nothing formatted) and the formatting of one line that passes.
#include <benchmark/benchmark.h>

#include "daemon/logging.hpp"

namespace {

using namespace vantorel::daemon;

void BM_FilteredOutLogCall(benchmark::State& state) {
  log::install(log::Filter::parse("error"), false);
  std::uint64_t height = 7;
  for (auto _ : state) {
    VANTOREL_INFO("Mined Block #{} with {} transactions ({} bytes)", height, 1, 150240);
    benchmark::DoNotOptimize(height);
  }
}
BENCHMARK(BM_FilteredOutLogCall);

void BM_FilteredOutByTarget(benchmark::State& state) {
  // INFO passes for another target, so the process-wide check lets the call through to the
  // call site's cached decision.
  log::install(log::Filter::parse("error,vantorel_http=info"), false);
  std::uint64_t height = 7;
  for (auto _ : state) {
    VANTOREL_INFO("Mined Block #{} with {} transactions ({} bytes)", height, 1, 150240);
    benchmark::DoNotOptimize(height);
  }
}
BENCHMARK(BM_FilteredOutByTarget);

void BM_FormatLine(benchmark::State& state) {
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    auto line = log::format_line(now, log::Level::Info, log::kDaemonTarget,
                                 format("Mined Block #{} with {} transactions ({} bytes)", 7, 1, 150240), true);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_FormatLine);

}  // namespace
