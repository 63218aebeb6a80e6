#pragma once
// MAYO signatures, parameter set MAYO_3 (NIST round 2): compact secret key 32 bytes, compact
// public key 2,986 bytes, signature 681 bytes. Self-contained: depends on nothing else in the tree.
// Byte-compatible with the scheme's known answers. All functions are thread-safe; keygen and sign
// run in constant time with respect to the secret key and wipe their secret working memory.
// AVX2 code is used when the CPU has it (see mayo3_testing.hpp). verify needs about 150 KB of
// stack; keygen and sign allocate their working memory (about 90 KB and 520 KB) on the heap.
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantorel::mayo3 {

inline constexpr std::size_t kSecretKeyBytes = 32;
inline constexpr std::size_t kPublicKeyBytes = 2986;
inline constexpr std::size_t kSignatureBytes = 681;
inline constexpr std::size_t kSignRandomBytes = 32;  // the randomness R that signing consumes

// Deterministic key generation: the 32-byte seed is the compact secret key.
void keygen(std::span<const std::uint8_t, kSecretKeyBytes> secret_key,
            std::span<std::uint8_t, kPublicKeyBytes> public_key_out);

// Randomised signing (randomness from the system's CSPRNG via libsodium).
void sign(std::span<const std::uint8_t, kSecretKeyBytes> secret_key, std::span<const std::uint8_t> message,
          std::span<std::uint8_t, kSignatureBytes> signature_out);

// Signing with caller-supplied randomness, for repeatable tests.
void sign(std::span<const std::uint8_t, kSecretKeyBytes> secret_key, std::span<const std::uint8_t> message,
          std::span<const std::uint8_t, kSignRandomBytes> randomness,
          std::span<std::uint8_t, kSignatureBytes> signature_out);

// True exactly when `signature` is a valid signature of `message` under `public_key`. Inputs of
// any length are accepted (wrong lengths give false); never throws, never has a side effect.
bool verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) noexcept;

}  // namespace vantorel::mayo3
