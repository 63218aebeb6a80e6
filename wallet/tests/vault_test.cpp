// The vault: sealing and opening, the file form, reading it back, and the error kinds.
#include <gtest/gtest.h>

#include <numeric>

#include "protocol/hex.hpp"
#include "wallet/vault.hpp"

namespace vantorel::wallet {
namespace {

// The bytes 0, 1, ... 31, whose hex form is kCountingHex.
Seed counting_seed() {
  std::array<std::uint8_t, 32> b{};
  std::iota(b.begin(), b.end(), std::uint8_t{0});
  return Seed(b);
}

// Hands out 0xA0, 0xA1, ... for the salt and 0xB0, 0xB1, ... for the nonce.
void fixed_random(std::span<std::uint8_t> out) {
  // The request's length tells the two apart: 16 bytes are the salt and get a0 to af, and 12 bytes
  // are the nonce and get b0 to bb. Any other length would be filled like a nonce.
  const std::uint8_t base = out.size() == kVaultSaltBytes ? 0xA0 : 0xB0;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(base + i);
}

EncryptedVault sealed(const Seed& seed, std::string_view password, const RandomSource& random = system_random) {
  auto v = encrypt_vault(seed, password, random);
  // EXPECT only records a failure and goes on; if there is no vault, the std::get below throws and
  // so ends the test.
  EXPECT_TRUE(std::holds_alternative<EncryptedVault>(v));
  return std::get<EncryptedVault>(v);
}

// Gives either the seed as hex or the error's debug text, so one string comparison covers success
// and failure alike.
std::string opened_hex(const EncryptedVault& v, std::string_view password) {
  auto r = unlock_vault(v, password);
  if (auto* e = std::get_if<VaultError>(&r)) return e->fmt_debug();
  return hex::encode(std::get<Seed>(r).bytes());
}

const std::string kCountingHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Computed with independent implementations (hash-wasm Argon2id, @noble/ciphers
// ChaCha20-Poly1305) for the counting seed, password "vantorel" and the fixed salt and nonce.
constexpr std::string_view kKnownCiphertext =
    "a043282d4d72ffa3c456eefd57703417a72e6457fb48f77976bc113908e59051085b30667991e4f774769c13a8a79afe";

TEST(Vault, KnownAnswerAndFileForm) {
  const EncryptedVault v = sealed(counting_seed(), "vantorel", fixed_random);
  // The 96 digits are 32 encrypted seed bytes and a 16-byte tag. A change to the key derivation,
  // the cipher or the layout shows up here, and it would also stop vaults already written from
  // opening.
  EXPECT_EQ(v.ciphertext_hex, kKnownCiphertext);
  EXPECT_EQ(vault_to_json(v),
            "{\n  \"version\": 1,\n  \"kdf\": \"argon2id_chacha20poly1305\",\n  \"salt_hex\": "
            "\"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf\",\n  \"nonce_hex\": \"b0b1b2b3b4b5b6b7b8b9babb\",\n  "
            "\"ciphertext_hex\": \"" + std::string(kKnownCiphertext) + "\"\n}");
  EXPECT_EQ(opened_hex(v, "vantorel"), kCountingHex);
}

TEST(Vault, FreshVaultsDifferAndOpenOnlyWithTheirPassword) {
  const Seed seed = counting_seed();
  // The same seed and password twice, with the default random source: the differences checked
  // below can only come from the fresh salt and nonce.
  const EncryptedVault a = sealed(seed, "pw"), b = sealed(seed, "pw");
  EXPECT_EQ(a.version, 1u);
  EXPECT_EQ(a.kdf, "argon2id_chacha20poly1305");
  // Two digits per byte: 16 bytes of salt, 12 of nonce and 48 of ciphertext with its tag.
  EXPECT_EQ(a.salt_hex.size(), 32u);
  EXPECT_EQ(a.nonce_hex.size(), 24u);
  EXPECT_EQ(a.ciphertext_hex.size(), 96u);
  EXPECT_EQ(hex::encode(std::get<Bytes>(hex::decode(a.ciphertext_hex))), a.ciphertext_hex);  // lowercase
  EXPECT_NE(a.salt_hex, b.salt_hex);
  EXPECT_NE(a.nonce_hex, b.nonce_hex);
  EXPECT_NE(a.ciphertext_hex, b.ciphertext_hex);

  // An empty password is accepted when sealing and is still a password: a single space does not
  // open the vault.
  const EncryptedVault empty = sealed(seed, "");
  EXPECT_EQ(opened_hex(empty, ""), kCountingHex);
  EXPECT_EQ(opened_hex(empty, " "), "DecryptionError");
  EXPECT_EQ(opened_hex(a, "PW"), "DecryptionError");
}

TEST(Vault, AnyChangedByteFailsCapitalsDoNot) {
  const EncryptedVault v = sealed(counting_seed(), "pw", fixed_random);
  for (std::string EncryptedVault::*field : {&EncryptedVault::salt_hex, &EncryptedVault::nonce_hex,
                                             &EncryptedVault::ciphertext_hex}) {
    EncryptedVault changed = v;
    char& digit = (changed.*field)[7];
    // The new digit is still valid hex, so the failure comes from authentication and not from
    // decoding. Digit 7 is the low half of byte 3; in the salt it turns a3 into a0, which leads to
    // another key.
    digit = digit == '0' ? '1' : '0';
    EXPECT_EQ(opened_hex(changed, "pw"), "DecryptionError");
    EncryptedVault upper = v;
    // Capitals decode to the same bytes, so the key and the tag are unchanged.
    for (char& c : upper.*field) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(opened_hex(upper, "pw"), kCountingHex);
  }
  // Lengths: salt and nonce are checked, the ciphertext only through authentication.
  const std::vector<std::pair<std::string EncryptedVault::*, std::string>> bad = {
      {&EncryptedVault::salt_hex, std::string(30, 'a')},  {&EncryptedVault::nonce_hex, std::string(26, 'a')},
      {&EncryptedVault::salt_hex, "zz"},                  {&EncryptedVault::ciphertext_hex, "abc"},
      {&EncryptedVault::ciphertext_hex, "00112233"},      {&EncryptedVault::ciphertext_hex, v.ciphertext_hex + "00"},
  };
  // The texts decode to 15 bytes of salt, 13 of nonce, no valid hex at all (twice), 4 bytes that
  // are too few for a tag, and a ciphertext one byte too long. All of them give the same error as
  // a wrong password.
  for (const auto& [field, text] : bad) {
    EncryptedVault changed = v;
    changed.*field = text;
    EXPECT_EQ(opened_hex(changed, "pw"), "DecryptionError") << text;
  }
  // version and kdf play no part.
  EncryptedVault other = v;
  // This pins that unlock_vault ignores both fields; a version check added there would have to
  // change this test.
  other.version = 7;
  other.kdf = "anything";
  EXPECT_EQ(opened_hex(other, "pw"), kCountingHex);
}

TEST(Vault, PlaintextOfAnotherLengthIsRefused) {
  // A valid seal of 31 bytes under the vault's key: authenticates, but is not a seed.
  const EncryptedVault v = sealed(counting_seed(), "pw", fixed_random);
  std::array<std::uint8_t, 32> key{};
  const auto salt = std::get<Bytes>(hex::decode(v.salt_hex));
  const auto nonce = std::get<Bytes>(hex::decode(v.nonce_hex));
  // Repeats derive_key by hand, so the 2 passes and 19456 KiB must stay equal to the vault's
  // constants. Otherwise the tag would fail first and the length check would not be reached. The
  // sealed() call above has already initialised libsodium.
  ASSERT_EQ(crypto_pwhash(key.data(), 32, "pw", 2, salt.data(), 2, 19456 * 1024, crypto_pwhash_ALG_ARGON2ID13), 0);
  std::array<std::uint8_t, 31 + 16> out{};
  unsigned long long len = 0;
  std::array<std::uint8_t, 31> short_seed{};
  // No additional data is passed, as in encrypt_vault; the tag would not match otherwise.
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &len, short_seed.data(), 31, nullptr, 0, nullptr, nonce.data(),
                                            key.data());
  EncryptedVault changed = v;
  changed.ciphertext_hex = hex::encode(out);
  EXPECT_EQ(opened_hex(changed, "pw"), "DecryptionError");
}

TEST(Vault, ReadingTheFile) {
  const EncryptedVault v = sealed(counting_seed(), "pw", fixed_random);
  // Runs both steps, parsing and unlocking, so a text starting with "Serialization" means that the
  // parser refused the file.
  auto read = [](std::string_view text) -> std::string {
    auto r = vault_from_json(text);
    if (auto* e = std::get_if<VaultError>(&r)) return e->fmt_debug();
    return opened_hex(std::get<EncryptedVault>(r), "pw");
  };
  EXPECT_EQ(read(vault_to_json(v)), kCountingHex);
  // Other key order, an unknown key with a nested value, and the largest 32-bit version are all
  // accepted.
  const std::string reordered = R"({"ciphertext_hex":")" + v.ciphertext_hex + R"(","extra":[1,{"a":null}],"nonce_hex":")" +
                                v.nonce_hex + R"(","salt_hex":")" + v.salt_hex + R"(","kdf":"x","version":4294967295})";
  EXPECT_EQ(read(reordered), kCountingHex);
  // In the array form the values must stand in the order version, kdf, salt, nonce, ciphertext.
  const std::string array = "[1,\"k\",\"" + v.salt_hex + "\",\"" + v.nonce_hex + "\",\"" + v.ciphertext_hex + "\"]";
  EXPECT_EQ(read(" \n" + array + "\t"), kCountingHex);

  EXPECT_EQ(read(R"({"version":1,"kdf":"k","salt_hex":"","ciphertext_hex":""})"),
            "Serialization(Error { kind: data, message: \"missing field `nonce_hex` at line 1 column 57\" })");
  // The array itself is complete; the stray x at column 18 makes this a syntax error, while wrong
  // or missing fields are data errors.
  EXPECT_EQ(read(R"([1,"k","","",""] x)"),
            "Serialization(Error { kind: syntax, message: \"trailing characters at line 1 column 18\" })");
  EXPECT_EQ(read(R"([1,"k","",""])"), "Serialization(Error { kind: data, message: \"invalid length 4, expected struct "
                                      "EncryptedVault with 5 elements at line 1 column 13\" })");
  EXPECT_EQ(read("7"), "Serialization(Error { kind: data, message: \"invalid type: integer `7`, expected struct "
                       "EncryptedVault at line 1 column 1\" })");
  // A negative number, a fraction, and 2^32, one more than the field can hold.
  for (const char* version : {"-1", "2.5", "4294967296"}) {
    const std::string text = std::string(R"({"version":)") + version +
                             R"(,"kdf":"k","salt_hex":"","nonce_hex":"","ciphertext_hex":""})";
    EXPECT_EQ(read(text).rfind("Serialization(Error { kind: data, message: \"version: invalid ", 0), 0u) << read(text);
  }
}

TEST(Vault, ErrorDebugTexts) {
  // The fourth kind, Serialization, carries the parser's message and is checked in ReadingTheFile.
  EXPECT_EQ(VaultError::kdf().fmt_debug(), "KdfError");
  EXPECT_EQ(VaultError::encryption().fmt_debug(), "EncryptionError");
  EXPECT_EQ(VaultError::decryption().fmt_debug(), "DecryptionError");
}

}  // namespace
}  // namespace vantorel::wallet
