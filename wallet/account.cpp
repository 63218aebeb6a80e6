/*
 * Derives an account's keys from one seed and clears the secret ones when an object is moved from
 * or destroyed. The same seed gives the same account again, since each secret is a tagged hash of
 * it or a copy.
 */
#include "wallet/account.hpp"

#include <sodium.h>

#include <algorithm>

#include "mayo/mayo3.hpp"
#include "protocol/hex.hpp"
#include "protocol/tagged_hash.hpp"

namespace vantorel::wallet {
namespace {

// Unlike a plain memset, sodium_memzero is not optimized away when the memory is about to die.
void wipe(Hash32& h) { sodium_memzero(h.data(), h.size()); }

}  // namespace

// Moving a fixed-size array copies its bytes, so the source would keep its secrets unless wiped
// here. A new secret member needs a line in both this list and the destructor.
AccountKeys::AccountKeys(AccountKeys&& other) noexcept
    : public_key(other.public_key),
      public_key_copy(std::move(other.public_key_copy)),
      signing_seed(other.signing_seed),
      keypair_seed(other.keypair_seed),
      seed(other.seed),
      ivk(other.ivk),
      ovk(other.ovk) {
  wipe(other.signing_seed);
  wipe(other.keypair_seed);
  wipe(other.seed);
  wipe(other.ivk);
  wipe(other.ovk);
}

AccountKeys::~AccountKeys() {
  wipe(keypair_seed);
  wipe(signing_seed);
  Bytes().swap(public_key_copy);  // public bytes: released without wiping
  wipe(seed);
  wipe(ivk);
  wipe(ovk);
}

AccountKeys derive_account(Seed seed) {
  AccountKeys keys;
  keys.keypair_seed = tagged_hash(tags::kAccountKeypair, {seed.bytes()});
  std::array<std::uint8_t, mayo3::kPublicKeyBytes> public_bytes{};
  // Fills public_bytes, from which both stored forms of the public key are then built.
  mayo3::keygen(keys.keypair_seed, public_bytes);
  keys.public_key = Mayo3PublicKey::from_bytes(public_bytes);
  keys.public_key_copy.assign(public_bytes.begin(), public_bytes.end());
  keys.signing_seed = keys.keypair_seed;
  keys.ivk = tagged_hash(tags::kIncomingViewingKey, {seed.bytes()});
  keys.ovk = tagged_hash(tags::kOutgoingViewingKey, {seed.bytes()});
  std::copy(seed.bytes().begin(), seed.bytes().end(), keys.seed.begin());
  return keys;
}

std::string fmt_display(const AccountAddress& address) {
  // Only the first 8 bytes are shown, as 16 hex digits, so addresses that share them print alike.
  return std::string(ADDRESS_PREFIX) + hex::encode(ByteView(address.data(), 8));
}

}  // namespace vantorel::wallet
