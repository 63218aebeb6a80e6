// Every official known answer of MAYO_3, on both kernel sets: key generation, verification,
// rejection of altered signatures, and signing reproduced byte for byte by replaying the
// answer generator's deterministic random bit generator (AES-256 CTR_DRBG) from its seed.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <string>
#include <cstring>

#include "mayo/mayo3.hpp"
#include "mayo/tests/test_support.hpp"

namespace vantorel::mayo3 {
namespace {

using test::KatEntry;

// NIST SP 800-90A CTR_DRBG with AES-256, no derivation function, as the answer generator uses.
class CtrDrbg {
 public:
  // Starts from an all-zero key_ and v_ and mixes in the seed. update reads exactly 48 bytes, so a
  // shorter vector would be read past its end.
  explicit CtrDrbg(const std::vector<std::uint8_t>& entropy48) { update(entropy48.data()); }

  // Each call drops the unused tail of its last block and then replaces key_ and v_, so two
  // 32-byte calls do not give the same bytes as one 64-byte call.
  void generate(std::uint8_t* out, std::size_t len) {
    while (len > 0) {
      increment_v();
      std::uint8_t block[16];
      aes256(v_.data(), block);
      const std::size_t n = len < 16 ? len : 16;
      std::memcpy(out, block, n);
      out += n;
      len -= n;
    }
    update(nullptr);
  }

 private:
  // Adds one to v_ as a big-endian number: the carry moves left only while a byte wraps to zero,
  // so a tail of 00 FF becomes 01 00.
  void increment_v() {
    for (int i = 15; i >= 0; --i) {
      if (++v_[static_cast<std::size_t>(i)] != 0) break;
    }
  }
  void aes256(const std::uint8_t in[16], std::uint8_t out[16]) const {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key_.data(), nullptr), 1);
    // Input is exactly one block, so padding is switched off to keep the cipher from expecting
    // more output.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out, &len, in, 16), 1);
    EVP_CIPHER_CTX_free(ctx);
  }
  // Three blocks give 48 bytes: 32 for the new key_ and 16 for the new v_. All are computed into
  // temp first because aes256 still needs the old key_.
  void update(const std::uint8_t* provided) {
    std::uint8_t temp[48];
    for (int i = 0; i < 3; ++i) {
      increment_v();
      aes256(v_.data(), temp + 16 * i);
    }
    if (provided != nullptr) {
      for (int i = 0; i < 48; ++i) temp[i] ^= provided[i];
    }
    std::memcpy(key_.data(), temp, 32);
    std::memcpy(v_.data(), temp + 32, 16);
  }

  std::array<std::uint8_t, 32> key_{};
  std::array<std::uint8_t, 16> v_{};
};

const std::vector<KatEntry>& kat_entries() {
  static const std::vector<KatEntry> entries = test::read_kat_file(MAYO3_KAT_FILE);
  return entries;
}

// The span points into the entry, which must outlive it and hold at least 32 key bytes.
std::span<const std::uint8_t, kSecretKeyBytes> sk_of(const KatEntry& e) {
  return std::span<const std::uint8_t, kSecretKeyBytes>(e.sk.data(), kSecretKeyBytes);
}
// sm holds the signature followed by the message, so its first 681 bytes are the signature.
std::span<const std::uint8_t> sig_of(const KatEntry& e) { return {e.sm.data(), kSignatureBytes}; }

class Mayo3Kat : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!test::kernels_available(GetParam())) GTEST_SKIP() << "CPU cannot run the " << GetParam() << " kernels";
    choice_ = std::make_unique<test::KernelChoice>(GetParam());
    ASSERT_TRUE(choice_->ok());
    // All sets should give identical results, so a test run on the wrong one would pass unnoticed;
    // this pins the results to the set named by the parameter.
    ASSERT_STREQ(testing::active_kernels(), GetParam());
  }
  // Also runs after a skip in SetUp, when choice_ is still null and reset does nothing.
  void TearDown() override { choice_.reset(); }

  std::unique_ptr<test::KernelChoice> choice_;
};

TEST(Mayo3KatFile, HasAllHundredWellFormedEntries) {
  const auto& entries = kat_entries();
  ASSERT_EQ(entries.size(), 100u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const KatEntry& e = entries[i];
    EXPECT_EQ(e.count, static_cast<int>(i));
    EXPECT_EQ(e.seed.size(), 48u);
    EXPECT_EQ(e.sk.size(), kSecretKeyBytes);
    EXPECT_EQ(e.pk.size(), kPublicKeyBytes);
    // An ASSERT, not an EXPECT, because the comparison below and the other tests index into sm by
    // these sizes.
    ASSERT_EQ(e.sm.size(), kSignatureBytes + e.msg.size());
    EXPECT_TRUE(std::equal(e.msg.begin(), e.msg.end(), e.sm.begin() + kSignatureBytes));
  }
}

TEST_P(Mayo3Kat, KeygenReproducesEveryPublicKey) {
  for (const KatEntry& e : kat_entries()) {
    SCOPED_TRACE("count = " + std::to_string(e.count));
    std::array<std::uint8_t, kPublicKeyBytes> pk{};
    keygen(sk_of(e), pk);
    EXPECT_TRUE(std::equal(pk.begin(), pk.end(), e.pk.begin()));
  }
}

// The order of draws matters: the first 32 bytes are the secret key and the next 32 the signing
// randomness. Swapping or merging the two generate calls would change both the key and the
// signature.
TEST_P(Mayo3Kat, DrbgReplayReproducesSecretKeyAndSignature) {
  for (const KatEntry& e : kat_entries()) {
    SCOPED_TRACE("count = " + std::to_string(e.count));
    CtrDrbg drbg(e.seed);
    std::array<std::uint8_t, kSecretKeyBytes> sk{};
    drbg.generate(sk.data(), sk.size());
    EXPECT_TRUE(std::equal(sk.begin(), sk.end(), e.sk.begin()));
    std::array<std::uint8_t, kSignRandomBytes> randomness{};
    drbg.generate(randomness.data(), randomness.size());
    std::array<std::uint8_t, kSignatureBytes> sig{};
    sign(sk, e.msg, randomness, sig);
    EXPECT_TRUE(std::equal(sig.begin(), sig.end(), e.sm.begin())) << test::to_hex(sig.data(), 16);
  }
}

TEST_P(Mayo3Kat, EveryKnownSignatureVerifies) {
  for (const KatEntry& e : kat_entries()) {
    SCOPED_TRACE("count = " + std::to_string(e.count));
    EXPECT_TRUE(verify(e.pk, e.msg, sig_of(e)));
  }
}

// Bit positions: first byte, inside s, last byte of s, first and last byte of the salt.
struct Flip {
  std::size_t byte;
  int bit;
};
// At two 4-bit elements a byte, the 11 x 118 elements of s fill 649 bytes, 0 to 648. The 32-byte
// salt takes 649 to 680.
constexpr Flip kFlips[] = {{0, 0}, {0, 7}, {1, 4}, {300, 2}, {648, 7}, {649, 0}, {665, 3}, {680, 7}};

TEST_P(Mayo3Kat, AlteredSignaturesAndWrongMessagesOrKeysFail) {
  const auto& entries = kat_entries();
  for (std::size_t n = 0; n < entries.size(); ++n) {
    const KatEntry& e = entries[n];
    SCOPED_TRACE("count = " + std::to_string(e.count));
    std::vector<std::uint8_t> sig(e.sm.begin(), e.sm.begin() + kSignatureBytes);
    for (const Flip& f : kFlips) {
      sig[f.byte] ^= static_cast<std::uint8_t>(1u << f.bit);
      EXPECT_FALSE(verify(e.pk, e.msg, sig)) << "flip byte " << f.byte << " bit " << f.bit;
      // The same XOR again restores the bit, so each flip is tried alone and sig is intact for the
      // checks after the loop.
      sig[f.byte] ^= static_cast<std::uint8_t>(1u << f.bit);
    }
    // Pairs each entry with the next, the last (99) wrapping to 0. The checks rely on neighbours
    // having different messages and keys.
    const KatEntry& other = entries[(n + 1) % entries.size()];
    EXPECT_FALSE(verify(e.pk, other.msg, sig));
    EXPECT_FALSE(verify(other.pk, e.msg, sig));
    // One appended zero byte must already invalidate the signature, which shows that the message
    // length counts and not just its nonzero content.
    std::vector<std::uint8_t> longer = e.msg;
    longer.push_back(0);
    EXPECT_FALSE(verify(e.pk, longer, sig));
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Mayo3Kat, ::testing::Values("portable", "avx2", "avx2-vaes", "avx512"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "avx2-vaes" becomes "avx2_vaes".
                           std::string name = p.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace vantorel::mayo3
