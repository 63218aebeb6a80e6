// SHAKE256 and AES-128-CTR through OpenSSL 3, with the algorithm objects fetched once.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>

#include "mayo/internal.hpp"

namespace vantorel::mayo3::detail {
namespace {

// The static local is initialised once even when threads race to it. A failed fetch stays null,
// which shake256 checks on each call.
EVP_MD* shake_md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHAKE256", nullptr);
  return md;
}

EVP_CIPHER* aes_ctr_cipher() {
  static EVP_CIPHER* const c = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
  return c;
}

// A failure here means libcrypto itself is broken or out of memory: nothing sensible remains.
[[noreturn]] void crypto_failure() { std::abort(); }

}  // namespace

// Absorbs the parts in order as one stream with no separators, so {ab, c} and {a, bc} give the
// same output.
void shake256(std::uint8_t* out, std::size_t out_len, const Part* parts, std::size_t n_parts) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || shake_md() == nullptr || EVP_DigestInit_ex(ctx, shake_md(), nullptr) != 1) crypto_failure();
  for (std::size_t i = 0; i < n_parts; ++i) {
    if (parts[i].size != 0 && EVP_DigestUpdate(ctx, parts[i].data, parts[i].size) != 1) crypto_failure();
  }
  if (EVP_DigestFinalXOF(ctx, out, out_len) != 1) crypto_failure();
  EVP_MD_CTX_free(ctx);  // clears the sponge state
}

// Fixes the keystream source for the object's life: seek and next take a null ctx_ as the sign to
// use the kernel's own blocks.
AesCtr::AesCtr(const std::uint8_t key[16], const Kernels& kernels) : kernels_(kernels) {
  if (kernels_.aes_blocks != nullptr) {
    kernels_.aes_expand_key(key, keys_);
    return;
  }
  auto* ctx = EVP_CIPHER_CTX_new();
  ctx_ = ctx;
  if (ctx == nullptr || aes_ctr_cipher() == nullptr ||
      EVP_EncryptInit_ex2(ctx, aes_ctr_cipher(), key, nullptr, nullptr) != 1) {
    crypto_failure();
  }
}

AesCtr::~AesCtr() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_)); }

void AesCtr::seek(std::uint64_t byte_offset) {
  pos_ = byte_offset;
  if (ctx_ == nullptr) return;
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
  const std::uint64_t block = byte_offset / 16;
  std::uint8_t iv[16] = {};
  // The block number goes big-endian into the last eight bytes, where CTR mode counts up. Offset
  // 37 gives block 2, so iv[15] is 2 and the rest stay zero.
  for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<std::uint8_t>(block >> (8 * i));
  if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr) != 1) crypto_failure();
  std::uint8_t skip[16];
  // next adds to pos_, so it has to restart at the block boundary: for offset 37, 32 plus 5
  // discarded bytes is 37 again.
  pos_ = block * 16;
  next(skip, byte_offset % 16);
}

void AesCtr::next(std::uint8_t* out, std::size_t len) {
  if (ctx_ == nullptr) {
    // Own keystream: whole blocks in bulk, partial blocks through a one-block buffer. The
    // expanded matrices stay far below 2^32 blocks.
    if ((pos_ + len) / 16 >= (1ULL << 32)) std::abort();
    while (len > 0) {
      // From position 5 with 54 bytes wanted, 11 bytes finish block 0, 32 come in bulk as blocks 1
      // and 2, and the last 11 open block 3.
      const std::size_t skip = pos_ % 16;
      if (skip == 0 && len >= 16) {
        const std::size_t n = len / 16;
        kernels_.aes_blocks(keys_, static_cast<std::uint32_t>(pos_ / 16), n, out);
        out += 16 * n;
        len -= 16 * n;
        pos_ += 16 * n;
      } else {
        std::uint8_t block[16];
        kernels_.aes_blocks(keys_, static_cast<std::uint32_t>(pos_ / 16), 1, block);
        const std::size_t take = std::min<std::size_t>(16 - skip, len);
        std::memcpy(out, block + skip, take);
        out += take;
        len -= take;
        pos_ += take;
      }
    }
    return;
  }
  // CTR mode XORs keystream into its input, so encrypting zeros yields the bare keystream.
  static const std::uint8_t kZeros[4096] = {};
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
  pos_ += len;
  while (len > 0) {
    const std::size_t chunk = len < sizeof kZeros ? len : sizeof kZeros;
    int outl = 0;
    if (EVP_EncryptUpdate(ctx, out, &outl, kZeros, static_cast<int>(chunk)) != 1) crypto_failure();
    out += chunk;
    len -= chunk;
  }
}

}  // namespace vantorel::mayo3::detail
