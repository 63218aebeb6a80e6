// Hex decoding of a MAYO-3 public key (5,972 digits), as every submission does: into a new
// buffer, and straight into a fixed-size array as the submit route does.
#include <benchmark/benchmark.h>

#include <array>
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

void BM_HexDecodeExactPublicKey(benchmark::State& state) {
  std::array<std::uint8_t, 2986> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const std::string text = vantorel::hex::encode(key);
  for (auto _ : state) {
    auto err = vantorel::hex::decode_exact(text, key);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(key);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HexDecodeExactPublicKey);

}  // namespace
