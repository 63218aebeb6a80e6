// Seals and opens vaults for the interoperability check (tests/js/vault_interop.mjs):
//   vault_tool seal <seed hex> <password> <salt hex> <nonce hex>   prints the vault file text
//   vault_tool open <vault file> <password>                         prints the seed as hex
// Failures print the error's debug text on standard error and exit with status 1.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "protocol/hex.hpp"
#include "wallet/file_io.hpp"
#include "wallet/vault.hpp"

using namespace vantorel;
using namespace vantorel::wallet;

namespace {

int fail(const std::string& text) {
  std::cerr << text << "\n";
  return 1;
}

Bytes decode_or_empty(const char* text) {
  auto r = hex::decode(text);
  return std::holds_alternative<Bytes>(r) ? std::get<Bytes>(r) : Bytes();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "seal") == 0) {
    const Bytes seed_bytes = decode_or_empty(argv[2]);
    const Bytes salt = decode_or_empty(argv[4]);
    const Bytes nonce = decode_or_empty(argv[5]);
    if (seed_bytes.size() != 32 || salt.size() != kVaultSaltBytes || nonce.size() != kVaultNonceBytes) {
      return fail("bad seed, salt or nonce");
    }
    const Seed seed(std::span<const std::uint8_t, 32>(seed_bytes.data(), 32));
    int call = 0;
    auto fixed = [&](std::span<std::uint8_t> out) {
      const Bytes& from = call++ == 0 ? salt : nonce;
      std::copy(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(out.size()), out.begin());
    };
    auto vault = encrypt_vault(seed, argv[3], fixed);
    if (auto* e = std::get_if<VaultError>(&vault)) return fail(e->fmt_debug());
    std::cout << vault_to_json(std::get<EncryptedVault>(vault));
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "open") == 0) {
    auto text = read_text_file(argv[2]);
    if (auto* ec = std::get_if<std::error_code>(&text)) return fail(io_debug_text(*ec));
    auto vault = vault_from_json(std::get<std::string>(text));
    if (auto* e = std::get_if<VaultError>(&vault)) return fail(e->fmt_debug());
    auto seed = unlock_vault(std::get<EncryptedVault>(vault), argv[3]);
    if (auto* e = std::get_if<VaultError>(&seed)) return fail(e->fmt_debug());
    std::cout << hex::encode(std::get<Seed>(seed).bytes()) << "\n";
    return 0;
  }
  return fail("usage: vault_tool seal <seed hex> <password> <salt hex> <nonce hex> | open <vault file> <password>");
}
