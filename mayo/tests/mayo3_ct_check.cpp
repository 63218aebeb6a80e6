// Constant-time check, run under valgrind (memcheck): the secret key is marked undefined, so any
// branch or memory index that depends on it, or on data derived from it that the code has not
// declared public, makes valgrind report an error (and the test fail via --error-exitcode).
// Covers key generation and signing with every kernel set the (simulated) CPU offers, and names
// the sets it had to skip: valgrind's simulated CPU has no AVX-512 and no VAES, so those sets
// never run here. Exit status 1 if a signature made here does not verify.
#include <valgrind/memcheck.h>

#include <array>
#include <cstdio>
#include <string_view>

#include "mayo/mayo3.hpp"
#include "mayo/mayo3_testing.hpp"

namespace m = vantorel::mayo3;

int main() {
  int failures = 0;
  for (const char* name : m::testing::available_kernels()) {
    if (!m::testing::use_kernels(name)) return 1;
    for (int round = 0; round < 3; ++round) {
      std::array<std::uint8_t, m::kSecretKeyBytes> sk{};
      for (std::size_t i = 0; i < sk.size(); ++i) sk[i] = static_cast<std::uint8_t>(i * 29 + round * 101 + 7);
      std::array<std::uint8_t, m::kPublicKeyBytes> pk{};
      std::array<std::uint8_t, 32> msg{};
      msg[0] = static_cast<std::uint8_t>(round);
      std::array<std::uint8_t, m::kSignRandomBytes> randomness{};
      randomness[1] = static_cast<std::uint8_t>(round);
      std::array<std::uint8_t, m::kSignatureBytes> sig{};

      (void)VALGRIND_MAKE_MEM_UNDEFINED(sk.data(), sk.size());
      m::keygen(sk, pk);
      m::sign(sk, msg, randomness, sig);
      (void)VALGRIND_MAKE_MEM_DEFINED(pk.data(), pk.size());
      (void)VALGRIND_MAKE_MEM_DEFINED(sig.data(), sig.size());
      if (!m::verify(pk, msg, sig)) ++failures;
    }
    std::printf("%s kernels: key generation and signing checked\n", m::testing::active_kernels());
  }
  for (const char* name : {"portable", "avx2", "avx2-vaes", "avx512"}) {
    bool ran = false;
    for (const char* available : m::testing::available_kernels()) ran |= std::string_view(available) == name;
    if (!ran) std::printf("%s kernels: skipped, this CPU (as valgrind presents it) lacks their features\n", name);
  }
  return failures == 0 ? 0 : 1;
}
