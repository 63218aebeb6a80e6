// Hex decoding of a MAYO-3 public key (5,972 digits), as every submission does.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/hex.hpp"

namespace {

void BM_HexDecodePublicKey(benchmark::State& state) {
  vantorel::Bytes key(2986);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const std::string text = vantorel::hex::encode(key);
  for (auto _ : state) {
    auto decoded = vantorel::hex::decode(text);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HexDecodePublicKey);

}  // namespace
