// MAYO_3 speed: key generation, signing and verification, with the AVX2 and the portable
// kernels. Reports ns per operation and TSC cycles per operation ("cycles" counter). On a shared
// machine, run with e.g. --benchmark_repetitions=9 and read the medians.
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <array>
#include <cstdint>

#include "mayo/mayo3.hpp"
#include "mayo/mayo3_testing.hpp"

namespace {

namespace m = vantorel::mayo3;

struct Fixture {
  std::array<std::uint8_t, m::kSecretKeyBytes> sk{};
  std::array<std::uint8_t, m::kPublicKeyBytes> pk{};
  std::array<std::uint8_t, 32> msg{};
  std::array<std::uint8_t, m::kSignatureBytes> sig{};
  Fixture() {
    for (std::size_t i = 0; i < sk.size(); ++i) sk[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<std::uint8_t>(i);
    m::keygen(sk, pk);
    m::sign(sk, msg, sig);
  }
};

// Selects the kernels for one benchmark; false (and the benchmark is skipped) without AVX2.
bool choose(benchmark::State& state) {
  const bool avx2 = state.range(0) == 1;
  if (!m::testing::use_avx2(avx2)) {
    state.SkipWithError("CPU without AVX2");
    return false;
  }
  state.SetLabel(m::testing::active_kernels());
  return true;
}

template <class F>
void timed(benchmark::State& state, F&& op) {
  std::uint64_t cycles = 0;
  for (auto _ : state) {
    const std::uint64_t t0 = __rdtsc();
    op();
    cycles += __rdtsc() - t0;
  }
  state.counters["cycles"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kAvgIterations);
}

void BM_Mayo3Keygen(benchmark::State& state) {
  if (!choose(state)) return;
  Fixture f;
  timed(state, [&] {
    m::keygen(f.sk, f.pk);
    benchmark::DoNotOptimize(f.pk.data());
  });
}

void BM_Mayo3Sign(benchmark::State& state) {
  if (!choose(state)) return;
  Fixture f;
  timed(state, [&] {
    m::sign(f.sk, f.msg, f.sig);
    benchmark::DoNotOptimize(f.sig.data());
  });
}

void BM_Mayo3Verify(benchmark::State& state) {
  if (!choose(state)) return;
  Fixture f;
  bool ok = true;
  timed(state, [&] { ok &= m::verify(f.pk, f.msg, f.sig); });
  if (!ok) state.SkipWithError("signature did not verify");
}

// Argument: 1 = AVX2 kernels, 0 = portable kernels.
BENCHMARK(BM_Mayo3Keygen)->Arg(1)->Arg(0);
BENCHMARK(BM_Mayo3Sign)->Arg(1)->Arg(0);
BENCHMARK(BM_Mayo3Verify)->Arg(1)->Arg(0);

}  // namespace
