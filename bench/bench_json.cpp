// JSON reader and writer throughput: a ~1 MB peer message carrying a block as an array of
// decimal byte values, and a transaction submission body of realistic size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/tests/request_types.hpp"
#include "json/writer.hpp"

namespace {

namespace json = vantorel::json;
namespace t = vantorel::json::testing;

t::P2pMessage big_block() {
  t::BroadcastBlock b;
  b.block_bytes.assign(262144, 0xAB);  // "171," per byte: about 1 MB of JSON
  for (std::size_t k = 0; k < b.block_bytes.size(); k += 97) b.block_bytes[k] = static_cast<std::uint8_t>(k);
  return b;
}

std::string tx_body() {
  auto hex = [](std::size_t bytes) { return std::string(2 * bytes, 'a'); };
  t::TxSubmitRequest tx{hex(300), hex(2986), hex(681), 1000000, hex(32), hex(32), hex(32), 999000, hex(32), 12345, {}};
  for (int k = 0; k < 32; ++k) tx.merkle_siblings_hex.push_back(hex(32));
  return json::encode(tx, t::kTxSubmitRequest);
}

void BM_DecodeBroadcastBlock(benchmark::State& state) {
  const std::string body = json::encode(big_block(), t::kP2pMessage);
  for (auto _ : state) {
    auto r = json::decode(body, t::kP2pMessage);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeBroadcastBlock)->Unit(benchmark::kMillisecond);

void BM_EncodeBroadcastBlock(benchmark::State& state) {
  const t::P2pMessage msg = big_block();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string body = json::encode(msg, t::kP2pMessage);
    size = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EncodeBroadcastBlock)->Unit(benchmark::kMillisecond);

void BM_DecodeTxSubmitRequest(benchmark::State& state) {
  const std::string body = tx_body();
  for (auto _ : state) {
    auto r = json::decode(body, t::kTxSubmitRequest);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeTxSubmitRequest)->Unit(benchmark::kMicrosecond);

void BM_DecodeErrorDeepInBody(benchmark::State& state) {
  // An error at the end of a 1 MB body: the position is computed once, after the fact.
  std::string body = json::encode(big_block(), t::kP2pMessage);
  body.insert(body.size() - 3, ",256");
  for (auto _ : state) {
    auto r = json::decode(body, t::kP2pMessage);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeErrorDeepInBody)->Unit(benchmark::kMillisecond);

}  // namespace
