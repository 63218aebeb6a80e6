#include "node/relay_once.hpp"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(RelayOnceSet, EachTransactionOnceUntilItIsForgotten) {
  RelayOnceSet set(3);
  const Bytes a{1}, b{2}, c{3}, d{4};
  EXPECT_TRUE(set.first_time(a));
  EXPECT_FALSE(set.first_time(a));
  EXPECT_TRUE(set.first_time(b));
  EXPECT_TRUE(set.first_time(c));
  EXPECT_FALSE(set.first_time(b));  // a repeat does not refresh its place
  EXPECT_EQ(set.size(), 3u);
  // Full: the oldest (a) is forgotten first, so it can pass once more.
  EXPECT_TRUE(set.first_time(d));
  EXPECT_EQ(set.size(), 3u);
  EXPECT_TRUE(set.first_time(a));
  EXPECT_FALSE(set.first_time(d));
  EXPECT_TRUE(set.first_time(b));  // forgotten when a came back
}

TEST(RelayOnceSet, EmptyBytesAreATransactionToo) {
  RelayOnceSet set;
  EXPECT_TRUE(set.first_time(Bytes{}));
  EXPECT_FALSE(set.first_time(Bytes{}));
  EXPECT_TRUE(set.first_time(Bytes{0}));
}

TEST(RelayOnceSet, ZeroCapacityRemembersNothing) {
  RelayOnceSet set(0);
  EXPECT_TRUE(set.first_time(Bytes{1}));
  EXPECT_TRUE(set.first_time(Bytes{1}));
  EXPECT_EQ(set.size(), 0u);
}

TEST(RelayOnceSet, StaysWithinItsCapacityUnderAFlood) {
  RelayOnceSet set(TX_RELAY_MEMORY);
  for (std::uint32_t i = 0; i < 3 * TX_RELAY_MEMORY; ++i) {
    const Bytes tx{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i >> 16)};
    ASSERT_TRUE(set.first_time(tx));
  }
  EXPECT_EQ(set.size(), TX_RELAY_MEMORY);
}

}  // namespace
}  // namespace vantorel
