// The cost of one POST /v1/tx/submit inside the daemon, without the network: the JSON body's
// decoding, the handler's eleven steps (two MAYO-3 verifications among them) with the pool
// insert, and the two verifications alone for comparison. The gap between the handler and the
// verifications is what the route adds.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/server/submit_route.hpp"
#include "daemon/tests/daemon_process.hpp"
#include "daemon/tests/submit_fixture.hpp"
#include "json/reader.hpp"
#include "protocol/tests/tx_fixture.hpp"

namespace {

using namespace vantorel;
using namespace vantorel::daemon;

constexpr std::size_t kRequests = 2048;

const std::vector<std::string>& bodies() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out(kRequests);
    std::vector<std::thread> pool;
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned w = 0; w < workers; ++w) {
      pool.emplace_back([&, w] {
        for (std::size_t i = w; i < kRequests; i += workers) {
          out[i] = submit_fixture::object_body(submit_fixture::fields_for(tx_fixture::make_transaction({.seed = i})));
        }
      });
    }
    for (auto& t : pool) t.join();
    return out;
  }();
  return all;
}

void BM_SubmitBodyDecode(benchmark::State& state) {
  const auto& all = bodies();
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = json::decode(all[i++ % kRequests], server::kTxSubmitRequest);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SubmitBodyDecode);

// Decoding plus the handler, with a fresh store and pool for every round of kRequests.
void BM_SubmitHandler(benchmark::State& state) {
  const auto& all = bodies();
  std::vector<server::TxSubmitRequest> requests;
  for (const auto& b : all) requests.push_back(std::get<server::TxSubmitRequest>(json::decode(b, server::kTxSubmitRequest)));
  std::size_t i = 0;
  std::unique_ptr<vantorel::testing::TempDir> dir;
  std::unique_ptr<NodeState> node;
  for (auto _ : state) {
    if (i % kRequests == 0) {
      state.PauseTiming();
      node.reset();
      dir = std::make_unique<vantorel::testing::TempDir>();
      node = std::make_unique<NodeState>(NodeState{ChainStore::open(dir->file("chain.mdb")).value(),
                                                   std::make_shared<Mempool>(MEMPOOL_CAPACITY),
                                                   server::EventSender(server::EVENT_CHANNEL_CAPACITY)});
      state.ResumeTiming();
    }
    auto decoded = json::decode(all[i % kRequests], server::kTxSubmitRequest);
    auto reply = server::tx_submit_handler(*node, std::get<server::TxSubmitRequest>(std::move(decoded)));
    if (!std::holds_alternative<server::TxSubmitResponse>(reply)) state.SkipWithError("refused");
    ++i;
  }
  node.reset();
}
BENCHMARK(BM_SubmitHandler)->Unit(benchmark::kMicrosecond);

void BM_TwoVerifications(benchmark::State& state) {
  const Transaction tx = tx_fixture::make_transaction({.seed = 1});
  const Hash32 message = tx.public_inputs.tx_hash();
  for (auto _ : state) {
    benchmark::DoNotOptimize(mayo3_verify(tx.sender_public_key.bytes(), message, tx.signature.bytes()));
    benchmark::DoNotOptimize(mayo3_verify(tx.sender_public_key.bytes(), message, tx.signature.bytes()));
  }
}
BENCHMARK(BM_TwoVerifications)->Unit(benchmark::kMicrosecond);

}  // namespace
