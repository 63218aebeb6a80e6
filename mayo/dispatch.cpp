// Run-time choice between the portable and the AVX2 kernels.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "mayo/internal.hpp"
#include "mayo/mayo3_testing.hpp"

namespace vantorel::mayo3 {
namespace detail {
namespace {

std::atomic<const Kernels*> g_kernels{nullptr};

const Kernels* initial_choice() noexcept {
  const char* env = std::getenv("VANTOREL_MAYO3_PORTABLE");
  const bool force_portable = env != nullptr && env[0] != '\0' && std::strcmp(env, "0") != 0;
  return (!force_portable && cpu_has_avx2()) ? &kAvx2Kernels : &kPortableKernels;
}

}  // namespace

bool cpu_has_avx2() noexcept {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}

const Kernels& kernels() noexcept {
  const Kernels* k = g_kernels.load(std::memory_order_acquire);
  if (k == nullptr) {
    const Kernels* expected = nullptr;
    const Kernels* chosen = initial_choice();
    g_kernels.compare_exchange_strong(expected, chosen, std::memory_order_acq_rel);
    k = g_kernels.load(std::memory_order_acquire);
  }
  return *k;
}

}  // namespace detail

namespace testing {

bool avx2_supported() noexcept { return detail::cpu_has_avx2(); }

bool use_avx2(bool on) noexcept {
  if (on && !detail::cpu_has_avx2()) return false;
  detail::g_kernels.store(on ? &detail::kAvx2Kernels : &detail::kPortableKernels, std::memory_order_release);
  return true;
}

const char* active_kernels() noexcept { return detail::kernels().name; }

}  // namespace testing
}  // namespace vantorel::mayo3
