// MAYO_3 speed: key generation, signing and verification, with the run-time choice of kernel set
// ("default") and with each set (AVX-512, AVX2 with own VAES keystream, AVX2 with OpenSSL's AES,
// portable). Reports ns per operation and TSC cycles per operation ("cycles" counter). On a
// shared machine, run with e.g. --benchmark_repetitions=9 and read the medians.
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

// Selects the kernel set for one benchmark (null: the one chosen at run time); false (and the
// benchmark is skipped) when the CPU cannot run it.
bool choose(benchmark::State& state, const char* kernels) {
  if (kernels == nullptr) kernels = m::testing::available_kernels().back();
  if (!m::testing::use_kernels(kernels)) {
    state.SkipWithError("kernel set not supported by this CPU");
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

void BM_Mayo3Keygen(benchmark::State& state, const char* kernels) {
  if (!choose(state, kernels)) return;
  Fixture f;
  timed(state, [&] {
    m::keygen(f.sk, f.pk);
    benchmark::DoNotOptimize(f.pk.data());
  });
}

void BM_Mayo3Sign(benchmark::State& state, const char* kernels) {
  if (!choose(state, kernels)) return;
  Fixture f;
  timed(state, [&] {
    m::sign(f.sk, f.msg, f.sig);
    benchmark::DoNotOptimize(f.sig.data());
  });
}

void BM_Mayo3Verify(benchmark::State& state, const char* kernels) {
  if (!choose(state, kernels)) return;
  Fixture f;
  bool ok = true;
  timed(state, [&] { ok &= m::verify(f.pk, f.msg, f.sig); });
  if (!ok) state.SkipWithError("signature did not verify");
}

constexpr const char* kDefault = nullptr;

BENCHMARK_CAPTURE(BM_Mayo3Keygen, default, kDefault);
BENCHMARK_CAPTURE(BM_Mayo3Keygen, avx512, "avx512");
BENCHMARK_CAPTURE(BM_Mayo3Keygen, avx2_vaes, "avx2-vaes");
BENCHMARK_CAPTURE(BM_Mayo3Keygen, avx2, "avx2");
BENCHMARK_CAPTURE(BM_Mayo3Keygen, portable, "portable");
BENCHMARK_CAPTURE(BM_Mayo3Sign, default, kDefault);
BENCHMARK_CAPTURE(BM_Mayo3Sign, avx512, "avx512");
BENCHMARK_CAPTURE(BM_Mayo3Sign, avx2_vaes, "avx2-vaes");
BENCHMARK_CAPTURE(BM_Mayo3Sign, avx2, "avx2");
BENCHMARK_CAPTURE(BM_Mayo3Sign, portable, "portable");
BENCHMARK_CAPTURE(BM_Mayo3Verify, default, kDefault);
BENCHMARK_CAPTURE(BM_Mayo3Verify, avx512, "avx512");
BENCHMARK_CAPTURE(BM_Mayo3Verify, avx2_vaes, "avx2-vaes");
BENCHMARK_CAPTURE(BM_Mayo3Verify, avx2, "avx2");
BENCHMARK_CAPTURE(BM_Mayo3Verify, portable, "portable");

}  // namespace
