// Run-time choice among the portable, AVX2, AVX2 + VAES and AVX-512 kernel sets.
#include <cpuid.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "mayo/internal.hpp"
#include "mayo/mayo3_testing.hpp"

namespace vantorel::mayo3 {
namespace detail {
namespace {

std::atomic<const Kernels*> g_kernels{nullptr};

const Kernels* best_available() noexcept {
  if (cpu_has_avx512()) return &kAvx512Kernels;
  if (cpu_has_vaes()) return &kAvx2VaesKernels;
  if (cpu_has_avx2()) return &kAvx2Kernels;
  return &kPortableKernels;
}

const Kernels* by_name(std::string_view name) noexcept {
  if (name == kPortableKernels.name) return &kPortableKernels;
  if (name == kAvx2Kernels.name && cpu_has_avx2()) return &kAvx2Kernels;
  if (name == kAvx2VaesKernels.name && cpu_has_vaes()) return &kAvx2VaesKernels;
  if (name == kAvx512Kernels.name && cpu_has_avx512()) return &kAvx512Kernels;
  return nullptr;
}

const Kernels* initial_choice() noexcept {
  if (const char* env = std::getenv("VANTOREL_MAYO3_KERNELS"); env != nullptr) {
    if (const Kernels* k = by_name(env)) return k;
  }
  return best_available();
}

}  // namespace

bool cpu_has_avx2() noexcept {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}

bool cpu_has_vaes() noexcept {
  // Read from CPUID directly (not every compiler's __builtin_cpu_supports knows "vaes"); the
  // AVX2 check above already covers the operating system's support for 256-bit registers.
  static const bool has = [] {
    if (!cpu_has_avx2()) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & (1u << 25)) == 0) return false;  // AES-NI
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (c & (1u << 9)) != 0;  // VAES
  }();
  return has;
}

bool cpu_has_avx512() noexcept {
  // The CPU must have AVX-512 F, BW and VL and AES-NI, and the operating system must save the
  // opmask and all 512-bit register state (XCR0 bits 1, 2 and 5..7) on context switches.
  static const bool has = [] {
    if (!cpu_has_avx2()) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    constexpr unsigned kAesNi = 1u << 25, kOsXsave = 1u << 27;
    if ((c & (kAesNi | kOsXsave)) != (kAesNi | kOsXsave)) return false;
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    constexpr unsigned kZmmState = 0xE6;  // SSE, AVX, opmask, upper halves of ZMM0-15, ZMM16-31
    if ((xcr0_lo & kZmmState) != kZmmState) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    constexpr unsigned kF = 1u << 16, kBw = 1u << 30, kVl = 1u << 31;
    return (b & (kF | kBw | kVl)) == (kF | kBw | kVl);
  }();
  return has;
}

const Kernels& kernels() noexcept {
  const Kernels* k = g_kernels.load(std::memory_order_acquire);
  if (k == nullptr) {
    const Kernels* expected = nullptr;
    g_kernels.compare_exchange_strong(expected, initial_choice(), std::memory_order_acq_rel);
    k = g_kernels.load(std::memory_order_acquire);
  }
  return *k;
}

}  // namespace detail

namespace testing {

bool avx2_supported() noexcept { return detail::cpu_has_avx2(); }

std::vector<const char*> available_kernels() {
  std::vector<const char*> names{detail::kPortableKernels.name};
  if (detail::cpu_has_avx2()) names.push_back(detail::kAvx2Kernels.name);
  if (detail::cpu_has_vaes()) names.push_back(detail::kAvx2VaesKernels.name);
  if (detail::cpu_has_avx512()) names.push_back(detail::kAvx512Kernels.name);
  return names;
}

bool use_kernels(std::string_view name) noexcept {
  const detail::Kernels* k = detail::by_name(name);
  if (k == nullptr) return false;
  detail::g_kernels.store(k, std::memory_order_release);
  return true;
}

bool use_avx2(bool on) noexcept {
  if (!on) return use_kernels(detail::kPortableKernels.name);
  if (!detail::cpu_has_avx2()) return false;
  detail::g_kernels.store(detail::cpu_has_vaes() ? &detail::kAvx2VaesKernels : &detail::kAvx2Kernels,
                          std::memory_order_release);
  return true;
}

const char* active_kernels() noexcept { return detail::kernels().name; }

}  // namespace testing
}  // namespace vantorel::mayo3
