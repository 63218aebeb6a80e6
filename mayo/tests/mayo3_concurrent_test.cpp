// Key generation, signing and verification from several threads at once (the library keeps no
// shared mutable state besides its one-time kernel choice and OpenSSL's algorithm objects).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "mayo/mayo3.hpp"

namespace vantorel::mayo3 {
namespace {

TEST(Mayo3Concurrent, ThreadsSignAndVerifyIndependently) {
  std::array<std::uint8_t, kSecretKeyBytes> shared_sk{42};
  std::array<std::uint8_t, kPublicKeyBytes> shared_pk{};
  keygen(shared_sk, shared_pk);
  const std::array<std::uint8_t, 32> shared_msg{1};
  std::array<std::uint8_t, kSignatureBytes> shared_sig{};
  sign(shared_sk, shared_msg, shared_sig);

  constexpr int kThreads = 8;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::array<std::uint8_t, kSecretKeyBytes> sk{};
      sk[0] = static_cast<std::uint8_t>(t);
      std::array<std::uint8_t, kPublicKeyBytes> pk{};
      keygen(sk, pk);
      std::array<std::uint8_t, 32> msg{};
      msg[5] = static_cast<std::uint8_t>(t);
      std::array<std::uint8_t, kSignatureBytes> sig{};
      sign(sk, msg, sig);
      const bool own = verify(pk, msg, sig);
      const bool shared = verify(shared_pk, shared_msg, shared_sig);
      const bool cross = verify(shared_pk, msg, sig);
      if (own && shared && !cross) good.fetch_add(1);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kThreads);
}

}  // namespace
}  // namespace vantorel::mayo3
