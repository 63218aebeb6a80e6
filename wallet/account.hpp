#pragma once
// Account keys: everything an account holds derives from its 32-byte seed.
//   keypair_seed = tagged_hash("TLVN_ACCOUNT_KEYPAIR_V1", seed), the MAYO-3 compact secret key
//   public_key   = MAYO-3 keygen(keypair_seed)          (signing_seed = keypair_seed)
//   ivk          = tagged_hash("TLVN_IVK_V1", seed)     (incoming viewing key)
//   ovk          = tagged_hash("TLVN_OVK_V1", seed)     (outgoing viewing key)
// The account address is derive_address(public_key); the wallet prints it only in its short form
// "tlvn_m3_" + the hex of its first 8 bytes.
#include <array>
#include <cstdint>
#include <string>

#include "protocol/bytes.hpp"
#include "protocol/keys.hpp"
#include "wallet/secret.hpp"

namespace vantorel::wallet {

inline constexpr std::string_view ADDRESS_PREFIX = "tlvn_m3_";

// Move-only. Destroying it wipes, in this order: keypair_seed, signing_seed, then (after the
// public-key copy is released) seed, ivk and ovk.
class AccountKeys {
 public:
  AccountKeys(AccountKeys&& other) noexcept;
  AccountKeys& operator=(AccountKeys&&) = delete;
  AccountKeys(const AccountKeys&) = delete;
  AccountKeys& operator=(const AccountKeys&) = delete;
  ~AccountKeys();

  Mayo3PublicKey public_key;
  Bytes public_key_copy;  // the same 2,986 public bytes; no command reads it
  Hash32 signing_seed{};
  Hash32 keypair_seed{};
  Hash32 seed{};
  Hash32 ivk{};
  Hash32 ovk{};

 private:
  friend AccountKeys derive_account(Seed seed);
  AccountKeys() = default;
};

// Takes the seed over (it is wiped when the call returns). MAYO-3 key generation from a given
// seed cannot fail here, and the key's length is fixed by its type.
AccountKeys derive_account(Seed seed);

// "tlvn_m3_" followed by the lowercase hex of the address's first 8 bytes (24 characters).
std::string fmt_display(const AccountAddress& address);

}  // namespace vantorel::wallet
