#include "protocol/keys.hpp"

#include <gtest/gtest.h>

#include "protocol/tagged_hash.hpp"

namespace vantorel {
namespace {

std::array<std::uint8_t, kMayo3PublicKeyBytes> sample_key() {
  std::array<std::uint8_t, kMayo3PublicKeyBytes> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return k;
}

TEST(DeriveAddress, HashesTagAndKeyBytes) {
  const auto raw = sample_key();
  const auto key = Mayo3PublicKey::from_bytes(raw);
  EXPECT_EQ(derive_address(key), tagged_hash(tags::kMayo3Address, {raw}));
  EXPECT_EQ(derive_address(Mayo3PublicKey::from_bytes(raw)), derive_address(key));
}

TEST(DeriveAddress, AnyChangedByteChangesAddress) {
  const auto raw = sample_key();
  const auto base = derive_address(Mayo3PublicKey::from_bytes(raw));
  for (std::size_t pos : {std::size_t{0}, std::size_t{1493}, kMayo3PublicKeyBytes - 1}) {
    auto changed = raw;
    changed[pos] ^= 0x01;
    EXPECT_NE(derive_address(Mayo3PublicKey::from_bytes(changed)), base) << pos;
  }
}

}  // namespace
}  // namespace vantorel
