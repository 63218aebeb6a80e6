// PLACEHOLDER until the real implementation lands: verification refuses everything.
#include "mayo/mayo3.hpp"

#include <cstdlib>

namespace vantorel::mayo3 {
void keygen(std::span<const std::uint8_t, kSecretKeyBytes>, std::span<std::uint8_t, kPublicKeyBytes>) { std::abort(); }
void sign(std::span<const std::uint8_t, kSecretKeyBytes>, std::span<const std::uint8_t>, std::span<std::uint8_t, kSignatureBytes>) { std::abort(); }
void sign(std::span<const std::uint8_t, kSecretKeyBytes>, std::span<const std::uint8_t>, std::span<const std::uint8_t, kSignRandomBytes>,
          std::span<std::uint8_t, kSignatureBytes>) { std::abort(); }
bool verify(std::span<const std::uint8_t>, std::span<const std::uint8_t>, std::span<const std::uint8_t>) noexcept { return false; }
}  // namespace vantorel::mayo3
