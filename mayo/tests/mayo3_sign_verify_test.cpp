// Round trips on fresh keys, agreement of the two kernel sets, and verification of malformed
// input (random bytes, wrong lengths) that must return false without crashing.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "mayo/mayo3.hpp"
#include "mayo/tests/test_support.hpp"

namespace vantorel::mayo3 {
namespace {

using Seed = std::array<std::uint8_t, kSecretKeyBytes>;
using PublicKey = std::array<std::uint8_t, kPublicKeyBytes>;
using Signature = std::array<std::uint8_t, kSignatureBytes>;

// Takes the low byte of each 64-bit draw. The callers seed the generator with fixed numbers and
// the standard fixes the output of mt19937_64, so a failing round comes back with the same inputs
// on the next run.
template <std::size_t N>
std::array<std::uint8_t, N> random_bytes(std::mt19937_64& rng) {
  std::array<std::uint8_t, N> a{};
  for (auto& b : a) b = static_cast<std::uint8_t>(rng());
  return a;
}

// Each round signs with its own key, then checks that the signature holds for the message and
// fails for a near copy. The generator fixes key and message, but this overload of sign draws its
// own randomness, so the signature bytes are not repeatable.
TEST(Mayo3SignVerify, RoundTripsOnFreshKeysAndThirtyTwoByteMessages) {
  std::mt19937_64 rng(1);
  for (int round = 0; round < 8; ++round) {
    const Seed sk = random_bytes<kSecretKeyBytes>(rng);
    PublicKey pk{};
    keygen(sk, pk);
    const auto msg = random_bytes<32>(rng);
    Signature sig{};
    sign(sk, msg, sig);
    EXPECT_TRUE(verify(pk, msg, sig));
    auto other = msg;
    // Flips the lowest bit of the last byte only, so a verifier that ignored the tail of the
    // message would be caught.
    other[31] ^= 1;
    EXPECT_FALSE(verify(pk, other, sig));
  }
}

// Signs one message twice under one key. Inequality alone would also hold for garbage, so both
// signatures must verify as well.
TEST(Mayo3SignVerify, RandomisedSigningGivesDistinctValidSignatures) {
  const Seed sk{};
  PublicKey pk{};
  keygen(sk, pk);
  const std::array<std::uint8_t, 32> msg{1, 2, 3};
  Signature a{}, b{};
  sign(sk, msg, a);
  sign(sk, msg, b);
  EXPECT_NE(a, b);
  EXPECT_TRUE(verify(pk, msg, a));
  EXPECT_TRUE(verify(pk, msg, b));
}

// Passing r fixes the only input that otherwise varies between calls, so two signatures must match
// byte for byte. The {} argument is a message of length zero, given alike to sign and verify.
TEST(Mayo3SignVerify, SigningWithGivenRandomnessIsRepeatableAndEmptyMessagesWork) {
  const Seed sk{7};
  PublicKey pk{};
  keygen(sk, pk);
  const std::array<std::uint8_t, kSignRandomBytes> r{9};
  Signature a{}, b{};
  sign(sk, {}, r, a);
  sign(sk, {}, r, b);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(verify(pk, {}, a));
}

// Runs the same seed, message and r through each kernel set and compares the results with those at
// index 0, the portable set. The explicit r is needed because signatures with fresh randomness
// would differ even between correct kernels.
TEST(Mayo3SignVerify, AllKernelSetsAgree) {
  const auto names = testing::available_kernels();
  ASSERT_FALSE(names.empty());
  EXPECT_STREQ(names.front(), "portable");
  std::mt19937_64 rng(2);
  for (int round = 0; round < 4; ++round) {
    const Seed sk = random_bytes<kSecretKeyBytes>(rng);
    const auto r = random_bytes<kSignRandomBytes>(rng);
    const auto msg = random_bytes<32>(rng);
    std::vector<PublicKey> pk(names.size());
    std::vector<Signature> sig(names.size());
    for (std::size_t n = 0; n < names.size(); ++n) {
      // Must be constructed before keygen and live to the end of the iteration. Its destructor
      // switches back to the last listed set, also when the ASSERT below leaves the test early.
      test::KernelChoice choice(names[n]);
      ASSERT_TRUE(choice.ok()) << names[n];
      keygen(sk, pk[n]);
      sign(sk, msg, r, sig[n]);
      EXPECT_TRUE(verify(pk[n], msg, sig[n])) << names[n];
      EXPECT_EQ(pk[n], pk[0]) << names[n];
      EXPECT_EQ(sig[n], sig[0]) << names[n];
    }
  }
}

// A refused name must leave the selection untouched. The active name is held as a std::string, so
// the final comparison is by text and not by pointer.
TEST(Mayo3SignVerify, UnknownKernelNamesAreRefused) {
  const std::string before = testing::active_kernels();
  EXPECT_FALSE(testing::use_kernels("sse9"));
  EXPECT_FALSE(testing::use_kernels(""));
  EXPECT_EQ(before, testing::active_kernels());
}

// The valid triple is asserted first, so each later rejection can only come from the changed
// length. The long variants keep all the original bytes and append one zero.
TEST(Mayo3SignVerify, WrongLengthsAreRejected) {
  const Seed sk{3};
  PublicKey pk{};
  keygen(sk, pk);
  const std::array<std::uint8_t, 32> msg{};
  Signature sig{};
  sign(sk, msg, sig);
  ASSERT_TRUE(verify(pk, msg, sig));

  std::vector<std::uint8_t> long_sig(sig.begin(), sig.end());
  long_sig.push_back(0);
  std::vector<std::uint8_t> long_pk(pk.begin(), pk.end());
  long_pk.push_back(0);
  // These spans, and those in the cases below, only view the arrays and vectors above, so the
  // containers must not be resized or destroyed before the loop ends.
  const std::span<const std::uint8_t> s(sig), p(pk);
  struct Case {
    std::span<const std::uint8_t> pk, sig;
    const char* what;
  };
  const Case cases[] = {
      {p, s.first(kSignatureBytes - 1), "signature one byte short"},
      {p, long_sig, "signature one byte long"},
      {p, {}, "empty signature"},
      {p.first(kPublicKeyBytes - 1), s, "public key one byte short"},
      {long_pk, s, "public key one byte long"},
      {{}, s, "empty public key"},
  };
  for (const Case& c : cases) EXPECT_FALSE(verify(c.pk, msg, c.sig)) << c.what;
}

// The generator is created outside the kernel loop, so each set sees different random inputs, 16
// triples apiece, followed by the two constant patterns.
TEST(Mayo3SignVerify, RandomInputsNeverVerify) {
  std::mt19937_64 rng(4);
  for (const char* name : testing::available_kernels()) {
    test::KernelChoice choice(name);
    for (int round = 0; round < 16; ++round) {
      const auto pk = random_bytes<kPublicKeyBytes>(rng);
      const auto sig = random_bytes<kSignatureBytes>(rng);
      const auto msg = random_bytes<32>(rng);
      EXPECT_FALSE(verify(pk, msg, sig));
    }
    const std::array<std::uint8_t, kPublicKeyBytes> zero_pk{};
    const std::array<std::uint8_t, kSignatureBytes> zero_sig{};
    const std::array<std::uint8_t, kSignatureBytes> ones_sig = [] {
      std::array<std::uint8_t, kSignatureBytes> a{};
      a.fill(0xFF);
      return a;
    }();
    // The all-zero s maps to zero, which matches no honest target except with negligible odds.
    EXPECT_FALSE(verify(zero_pk, {}, zero_sig));
    // Repeats the check with every signature bit set, the opposite extreme of the zero signature.
    EXPECT_FALSE(verify(zero_pk, {}, ones_sig));
  }
}

}  // namespace
}  // namespace vantorel::mayo3
