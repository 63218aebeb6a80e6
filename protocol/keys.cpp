/*
 * Copies raw key and signature bytes into fixed-size values, hashes a key into its account
 * address, and forwards signature checks to mayo3 unchanged.
 */
#include "protocol/keys.hpp"

#include <algorithm>

#include "mayo/mayo3.hpp"
#include "protocol/tagged_hash.hpp"

namespace vantorel {

// The header writes both sizes as plain numbers, without including mayo3; if the two ever
// disagree, the build stops here.
static_assert(kMayo3PublicKeyBytes == mayo3::kPublicKeyBytes);
static_assert(kMayo3SignatureBytes == mayo3::kSignatureBytes);

Mayo3PublicKey Mayo3PublicKey::from_bytes(std::span<const std::uint8_t, kMayo3PublicKeyBytes> bytes) {
  Mayo3PublicKey k;
  std::copy(bytes.begin(), bytes.end(), k.bytes_.begin());
  return k;
}

Mayo3Signature Mayo3Signature::from_bytes(std::span<const std::uint8_t, kMayo3SignatureBytes> bytes) {
  Mayo3Signature s;
  std::copy(bytes.begin(), bytes.end(), s.bytes_.begin());
  return s;
}

AccountAddress derive_address(const Mayo3PublicKey& key) {
  return tagged_hash(tags::kMayo3Address, {key.bytes()});
}

bool mayo3_verify(ByteView public_key, std::span<const std::uint8_t, 32> message, ByteView signature) noexcept {
  return mayo3::verify(public_key, message, signature);
}

}  // namespace vantorel
