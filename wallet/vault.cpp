/*
 * Seals a 32-byte seed under a password, opens it again, and converts the sealed form to and from
 * JSON. Sealing draws a salt and a nonce, derives a key from password and salt with Argon2id, and
 * encrypts the seed with ChaCha20-Poly1305; the byte strings are kept as hex. Unlocking repeats
 * the derivation from the stored salt, so a change to it locks existing vaults. Parsing checks
 * only the JSON shape; hex and lengths are judged when unlocking.
 */
#include "wallet/vault.hpp"

#include <sodium.h>

#include <array>
#include <cstdlib>

#include "json/schema.hpp"
#include "json/writer.hpp"
#include "protocol/bytes.hpp"
#include "protocol/hex.hpp"

namespace vantorel::wallet {
namespace {

// The order here is the order in the written file and also the meaning of each position in the
// array form, so reordering breaks both.
constexpr json::FieldSpec kVaultFields[] = {
    json::field<&EncryptedVault::version>("version"),
    json::field<&EncryptedVault::kdf>("kdf"),
    json::field<&EncryptedVault::salt_hex>("salt_hex"),
    json::field<&EncryptedVault::nonce_hex>("nonce_hex"),
    json::field<&EncryptedVault::ciphertext_hex>("ciphertext_hex"),
};
constexpr json::Record<EncryptedVault> kVaultRecord{"struct EncryptedVault", kVaultFields};

constexpr std::size_t kTagBytes = crypto_aead_chacha20poly1305_ietf_ABYTES;
// libsodium takes salt, nonce and key as bare pointers without lengths, so a size mismatch has to
// stop the build.
static_assert(kVaultSaltBytes == crypto_pwhash_SALTBYTES);
static_assert(kVaultNonceBytes == crypto_aead_chacha20poly1305_ietf_NPUBBYTES);
static_assert(kVaultKeyBytes == crypto_aead_chacha20poly1305_ietf_KEYBYTES);

using Key = SecretBytes<kVaultKeyBytes>;

// Argon2id v0x13 with the vault's parameters (libsodium always runs one lane).
bool derive_key(std::string_view password, std::span<const std::uint8_t, kVaultSaltBytes> salt, Key& key) {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0) return false;
  return crypto_pwhash(key.bytes().data(), kVaultKeyBytes, password.data(), password.size(), salt.data(),
                       kVaultKdfPasses, kVaultKdfMemoryKib * 1024, crypto_pwhash_ALG_ARGON2ID13) == 0;
}

}  // namespace

std::string json_error_debug_text(const json::Error& e) {
  return std::string("Error { kind: ") + (e.kind == json::ErrorKind::syntax ? "syntax" : "data") +
         ", message: " + json::quote(e.message) + " }";
}

std::string VaultError::fmt_debug() const {
  switch (kind_) {
    case Kind::KdfError: return "KdfError";
    case Kind::EncryptionError: return "EncryptionError";
    case Kind::DecryptionError: return "DecryptionError";
    case Kind::Serialization: return "Serialization(" + (json_ ? json_error_debug_text(*json_) : std::string()) + ")";
  }
  return "Unknown";
}

void system_random(std::span<std::uint8_t> out) {
  // There is no way to report failure from here, and returning would leave the caller's zeros as
  // salt and nonce.
  if (sodium_init() < 0) std::abort();
  randombytes_buf(out.data(), out.size());
}

std::variant<EncryptedVault, VaultError> encrypt_vault(const Seed& seed, std::string_view password,
                                                       const RandomSource& random) {
  std::array<std::uint8_t, kVaultSaltBytes> salt{};
  std::array<std::uint8_t, kVaultNonceBytes> nonce{};
  // Salt first, then nonce: a RandomSource may rely on this order, as vault_tool's does by
  // counting its calls.
  random(salt);
  random(nonce);
  Key key;
  if (!derive_key(password, salt, key)) return VaultError::kdf();
  std::array<std::uint8_t, 32 + kTagBytes> sealed{};
  unsigned long long sealed_len = 0;
  const int rc = crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &sealed_len, seed.bytes().data(), 32,
                                                           nullptr, 0, nullptr, nonce.data(), key.bytes().data());
  // Wiped before the result is checked, so the failing path leaves no key behind either.
  key.wipe();
  if (rc != 0 || sealed_len != sealed.size()) return VaultError::encryption();
  EncryptedVault v;
  v.version = kVaultVersion;
  v.kdf = kVaultKdf;
  v.salt_hex = hex::encode(salt);
  v.nonce_hex = hex::encode(nonce);
  v.ciphertext_hex = hex::encode(sealed);
  return v;
}

std::variant<Seed, VaultError> unlock_vault(const EncryptedVault& vault, std::string_view password) {
  auto salt = hex::decode(vault.salt_hex);
  auto nonce = hex::decode(vault.nonce_hex);
  auto ciphertext = hex::decode(vault.ciphertext_hex);
  const auto* salt_bytes = std::get_if<Bytes>(&salt);
  const auto* nonce_bytes = std::get_if<Bytes>(&nonce);
  const auto* sealed = std::get_if<Bytes>(&ciphertext);
  if (!salt_bytes || !nonce_bytes || !sealed) return VaultError::decryption();
  // The calls below read exactly 16 and 12 bytes through the pointers, so shorter input must not
  // get that far.
  if (salt_bytes->size() != kVaultSaltBytes || nonce_bytes->size() != kVaultNonceBytes) return VaultError::decryption();

  Key key;
  if (!derive_key(password, std::span<const std::uint8_t, kVaultSaltBytes>(salt_bytes->data(), kVaultSaltBytes), key)) {
    return VaultError::kdf();
  }
  // Without this check the unsigned subtraction below would wrap: 4 bytes minus a 16-byte tag
  // gives a huge size.
  if (sealed->size() < kTagBytes) return VaultError::decryption();
  Bytes plain(sealed->size() - kTagBytes);
  unsigned long long plain_len = 0;
  const int rc = crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr, sealed->data(),
                                                           sealed->size(), nullptr, 0, nonce_bytes->data(),
                                                           key.bytes().data());
  key.wipe();
  // Failure is the default, replaced only if the tag matches and the plaintext is 32 bytes. The
  // single exit lets the plaintext be wiped on both outcomes, after the Seed is built from it.
  std::variant<Seed, VaultError> result = VaultError::decryption();
  if (rc == 0 && plain_len == 32) {
    result = Seed(std::span<const std::uint8_t, 32>(plain.data(), 32));
  }
  sodium_memzero(plain.data(), plain.size());
  return result;
}

std::string vault_to_json(const EncryptedVault& vault) {
  return json::encode(vault, kVaultRecord, json::Style::pretty);
}

std::variant<EncryptedVault, VaultError> vault_from_json(std::string_view text) {
  auto r = json::decode(text, kVaultRecord);
  if (auto* e = std::get_if<json::Error>(&r)) return VaultError::serialization(std::move(*e));
  return std::get<EncryptedVault>(std::move(r));
}

}  // namespace vantorel::wallet
