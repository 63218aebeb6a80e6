#pragma once
// Test and benchmark hooks of the MAYO_3 implementation: which compute kernels run. Kernel sets:
// "portable" (plain C++), "avx2" (AVX2 arithmetic, AES keystream from OpenSSL), "avx2-vaes"
// (AVX2 arithmetic, own AES keystream with VAES) and "avx512" (AVX-512 F/BW/VL arithmetic, own
// AES keystream with AES-NI). The choice is process-wide and made once on first use: the
// environment variable VANTOREL_MAYO3_KERNELS may name a set (an unknown or unsupported name is
// ignored), otherwise the best set the CPU supports (in the order avx512, avx2-vaes, avx2). It may
// be changed here only while no other thread signs or verifies. All sets give identical results.
#include <string_view>
#include <vector>

namespace vantorel::mayo3::testing {

bool avx2_supported() noexcept;

// The sets this CPU can run, "portable" first and the preferred one last.
std::vector<const char*> available_kernels();

// Selects a set by name; false, changing nothing, when it is unknown or unsupported here.
bool use_kernels(std::string_view name) noexcept;

// Selects the best AVX2 set (true) or the portable one (false); false, changing nothing, when
// AVX2 is asked for on a CPU without it.
bool use_avx2(bool on) noexcept;

// The active set's name.
const char* active_kernels() noexcept;

}  // namespace vantorel::mayo3::testing
