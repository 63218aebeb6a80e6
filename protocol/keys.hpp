#pragma once
// MAYO-3 key and signature values, the account address derived from a public key, and the
// signature check every chain rule goes through.
#include <array>
#include <cstddef>
#include <span>

#include "protocol/bytes.hpp"

namespace vantorel {

inline constexpr std::size_t kMayo3PublicKeyBytes = 2986;
inline constexpr std::size_t kMayo3SignatureBytes = 681;

// A MAYO-3 public key of exactly 2,986 bytes. Immutable after construction.
class Mayo3PublicKey {
 public:
  static Mayo3PublicKey from_bytes(std::span<const std::uint8_t, kMayo3PublicKeyBytes> bytes);
  std::span<const std::uint8_t, kMayo3PublicKeyBytes> bytes() const { return bytes_; }
  friend bool operator==(const Mayo3PublicKey&, const Mayo3PublicKey&) = default;

 private:
  std::array<std::uint8_t, kMayo3PublicKeyBytes> bytes_{};
};

// A MAYO-3 signature of exactly 681 bytes. Immutable after construction.
class Mayo3Signature {
 public:
  static Mayo3Signature from_bytes(std::span<const std::uint8_t, kMayo3SignatureBytes> bytes);
  std::span<const std::uint8_t, kMayo3SignatureBytes> bytes() const { return bytes_; }
  friend bool operator==(const Mayo3Signature&, const Mayo3Signature&) = default;

 private:
  std::array<std::uint8_t, kMayo3SignatureBytes> bytes_{};
};

using AccountAddress = Hash32;

// tagged_hash("TLVN_MAYO3_ADDR_V1", the 2,986 key bytes).
AccountAddress derive_address(const Mayo3PublicKey& key);

// True exactly when `signature` is a valid MAYO-3 signature of the 32-byte `message` under
// `public_key`; false for anything else (including wrong lengths). Never throws.
bool mayo3_verify(ByteView public_key, std::span<const std::uint8_t, 32> message, ByteView signature) noexcept;

}  // namespace vantorel
