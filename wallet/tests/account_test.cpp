// Account keys from a seed, their wiping, and the printed address.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <regex>

#include "mayo/mayo3.hpp"
#include "protocol/tagged_hash.hpp"
#include "wallet/account.hpp"

namespace vantorel::wallet {
namespace {

// Builds a fresh seed of 32 equal bytes per call, since Seed can be moved but not copied.
Seed seed_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> b{};
  b.fill(fill);
  return Seed(b);
}

// The expected values are recomputed from the raw seed bytes, so a changed tag or hash input fails
// here even though two derivations would still agree with each other.
TEST(Account, DerivationIsDeterministicAndFollowsTheTags) {
  const std::array<std::uint8_t, 32> raw = [] {
    std::array<std::uint8_t, 32> b{};
    b.fill(7);
    return b;
  }();
  const AccountKeys a = derive_account(seed_of(7));
  const AccountKeys b = derive_account(seed_of(7));
  EXPECT_EQ(a.public_key, b.public_key);
  EXPECT_EQ(a.ivk, b.ivk);
  EXPECT_EQ(a.ovk, b.ovk);
  EXPECT_EQ(a.keypair_seed, tagged_hash("TLVN_ACCOUNT_KEYPAIR_V1", {raw}));
  EXPECT_EQ(a.signing_seed, a.keypair_seed);
  EXPECT_EQ(a.ivk, tagged_hash("TLVN_IVK_V1", {raw}));
  EXPECT_EQ(a.ovk, tagged_hash("TLVN_OVK_V1", {raw}));
  EXPECT_EQ(a.seed, raw);
  std::array<std::uint8_t, mayo3::kPublicKeyBytes> pk{};
  // The public key must be the one that key generation gives for keypair_seed, in both places
  // where the account keeps it.
  mayo3::keygen(a.keypair_seed, pk);
  EXPECT_TRUE(std::equal(pk.begin(), pk.end(), a.public_key.bytes().begin()));
  EXPECT_EQ(a.public_key_copy, Bytes(pk.begin(), pk.end()));
  EXPECT_EQ(fmt_display(derive_address(a.public_key)), fmt_display(derive_address(b.public_key)));
  EXPECT_NE(derive_account(seed_of(8)).public_key, a.public_key);
}

TEST(Account, PrintedAddressShowsTheFirstEightBytes) {
  AccountAddress x{};
  // The bytes run F0, F1 and so on, wrapping to 00 at index 16; the first eight are the ones
  // printed.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<std::uint8_t>(0xF0 + i);
  EXPECT_EQ(fmt_display(x), "tlvn_m3_f0f1f2f3f4f5f6f7");
  AccountAddress y = x;
  // Bytes 8 and 31 lie outside the printed part, so two different addresses show the same text.
  y[8] ^= 0xFF;
  y[31] ^= 0x01;
  EXPECT_EQ(fmt_display(y), fmt_display(x));
  const std::string shown = fmt_display(derive_address(derive_account(seed_of(1)).public_key));
  EXPECT_TRUE(std::regex_match(shown, std::regex("tlvn_m3_[0-9a-f]{16}"))) << shown;
}

TEST(Account, DestroyingTheKeysWipesTheSecretParts) {
  // The keys are built in a local buffer because its bytes can still be inspected after the
  // destructor has run.
  alignas(AccountKeys) unsigned char storage[sizeof(AccountKeys)];
  auto* keys = new (storage) AccountKeys(derive_account(seed_of(9)));
  const std::uint8_t* fields[] = {keys->signing_seed.data(), keys->keypair_seed.data(), keys->seed.data(),
                                  keys->ivk.data(), keys->ovk.data()};
  // Each field must hold something other than zeros first, or the check after destruction would
  // prove nothing.
  for (const std::uint8_t* f : fields) EXPECT_NE(std::count(f, f + 32, 0), 32);
  std::destroy_at(keys);
  for (const std::uint8_t* f : fields) EXPECT_EQ(std::count(f, f + 32, 0), 32);
}

TEST(Account, MovingLeavesNoSecretBehind) {
  AccountKeys a = derive_account(seed_of(3));
  // Copied before the move, because the source is wiped by it.
  const Hash32 ivk = a.ivk;
  const AccountKeys b(std::move(a));
  EXPECT_EQ(b.ivk, ivk);
  EXPECT_EQ(a.seed, Hash32{});  // NOLINT(bugprone-use-after-move): the moved-from value is wiped
  EXPECT_EQ(a.keypair_seed, Hash32{});
}

}  // namespace
}  // namespace vantorel::wallet
