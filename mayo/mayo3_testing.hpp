#pragma once
// Test and benchmark hooks of the MAYO_3 implementation: which compute kernels run. The choice is
// process-wide; it is made once on first use (AVX2 when the CPU has it, unless the environment
// variable VANTOREL_MAYO3_PORTABLE is set to a non-empty value other than "0") and may be changed
// here only while no other thread signs or verifies.

namespace vantorel::mayo3::testing {

bool avx2_supported() noexcept;

// Selects the AVX2 kernels (true) or the portable ones (false). Returns false, changing nothing,
// when AVX2 is asked for on a CPU without it.
bool use_avx2(bool on) noexcept;

// "avx2" or "portable".
const char* active_kernels() noexcept;

}  // namespace vantorel::mayo3::testing
