#pragma once
// The vault file: the 32-byte account seed sealed under the user's password. Argon2id (v0x13,
// 19,456 KiB, 2 passes, 1 lane, 16-byte salt, 32-byte key) derives the key; ChaCha20-Poly1305
// (IETF, 12-byte nonce, empty associated data) seals the seed. Both come from libsodium. The
// derived key and every decrypted buffer are wiped before the call returns, on every path.
//
// File form (vault_to_json), pretty JSON with no final line feed:
//   {
//     "version": 1,
//     "kdf": "argon2id_chacha20poly1305",
//     "salt_hex": "<32 digits>",
//     "nonce_hex": "<24 digits>",
//     "ciphertext_hex": "<96 digits: 32 sealed bytes and the 16-byte tag>"
//   }
// version and kdf are written as shown and not examined when a vault is opened.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "json/reader.hpp"
#include "wallet/secret.hpp"

namespace vantorel::wallet {

struct EncryptedVault {
  std::uint32_t version = 0;
  std::string kdf;
  std::string salt_hex;
  std::string nonce_hex;
  std::string ciphertext_hex;
};

inline constexpr std::uint32_t kVaultVersion = 1;
inline constexpr std::string_view kVaultKdf = "argon2id_chacha20poly1305";

// VAULT_KDF_PARAMS.
inline constexpr std::uint64_t kVaultKdfMemoryKib = 19'456;
inline constexpr std::uint64_t kVaultKdfPasses = 2;
inline constexpr std::size_t kVaultSaltBytes = 16;
inline constexpr std::size_t kVaultNonceBytes = 12;
inline constexpr std::size_t kVaultKeyBytes = 32;

class VaultError {
 public:
  enum class Kind { KdfError, EncryptionError, DecryptionError, Serialization };

  static VaultError kdf() { return VaultError(Kind::KdfError); }
  static VaultError encryption() { return VaultError(Kind::EncryptionError); }
  static VaultError decryption() { return VaultError(Kind::DecryptionError); }
  static VaultError serialization(json::Error e) { return VaultError(Kind::Serialization, std::move(e)); }

  Kind kind() const { return kind_; }
  // "KdfError", "EncryptionError", "DecryptionError", or "Serialization(<reader error's debug text>)".
  std::string fmt_debug() const;

 private:
  explicit VaultError(Kind kind, std::optional<json::Error> json = std::nullopt) : kind_(kind), json_(std::move(json)) {}
  Kind kind_;
  std::optional<json::Error> json_;
};

// The JSON reader's error as the wallet shows it: Error { kind: data, message: "..." }.
std::string json_error_debug_text(const json::Error& e);

// Fills the span with random bytes; the program passes system_random (the operating system's
// cryptographically secure generator through libsodium), tests a fixed sequence.
using RandomSource = std::function<void(std::span<std::uint8_t>)>;
void system_random(std::span<std::uint8_t> out);

// Draws the salt (16 bytes), then the nonce (12 bytes), derives the key and seals the seed.
std::variant<EncryptedVault, VaultError> encrypt_vault(const Seed& seed, std::string_view password,
                                                       const RandomSource& random);

// Decodes salt, nonce and ciphertext (either case), derives the key and opens the seed. Every
// failure but a key-derivation failure is DecryptionError (bad hex, salt not 16 or nonce not 12
// bytes, before any derivation; failed authentication; a plaintext that is not 32 bytes).
std::variant<Seed, VaultError> unlock_vault(const EncryptedVault& vault, std::string_view password);

std::string vault_to_json(const EncryptedVault& vault);

// An object with the five keys in any order (unknown keys skipped, each required once) or an
// array of the five values; errors name "struct EncryptedVault" and "... with 5 elements".
std::variant<EncryptedVault, VaultError> vault_from_json(std::string_view text);

}  // namespace vantorel::wallet
