// Block::from_bytes never reserves more memory than its input could fill, whatever the counts in
// it say. This binary replaces the global operator new to measure what a parse allocates.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "protocol/block.hpp"

namespace {

// Requests are counted only while this is true, which keeps the allocations of gtest and of
// building the inputs out of the figures.
std::atomic<bool> g_tracking{false};
std::atomic<std::size_t> g_largest{0};
std::atomic<std::size_t> g_total{0};

void* counted_alloc(std::size_t n) {
  if (g_tracking.load(std::memory_order_relaxed)) {
    g_total.fetch_add(n, std::memory_order_relaxed);
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    // Raises the maximum without a lock: a failed exchange reloads seen, so the loop ends once n
    // is stored or a value at least as large is already there.
    while (n > seen && !g_largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
  }
  // malloc(0) may return null, which would be taken for exhaustion here, so an empty request asks
  // for one byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vantorel {
namespace {

struct Allocations {
  std::size_t largest;
  std::size_t total;
};

Allocations measure_parse(const Bytes& input) {
  g_largest = 0;
  g_total = 0;
  g_tracking = true;
  { const auto parsed = Block::from_bytes(input); }
  g_tracking = false;
  return {g_largest.load(), g_total.load()};
}

// Wire bytes of `total` length whose count fields say n records and a proof of proof_len bytes.
Bytes wire(std::size_t total, std::uint32_t n, std::uint32_t proof_len) {
  Bytes b(total, 0x77);
  put_u32_le(b.data() + 128, n);
  // The 64-bit product matters: for n = 2^32 - 1 a 32-bit offset would wrap to 20 and put the
  // proof length inside the header.
  const std::uint64_t at = 132 + 112ULL * n;
  if (total >= at + 4) put_u32_le(b.data() + at, proof_len);
  return b;
}

TEST(BlockAllocation, CountsInTheInputNeverReserveMoreThanTheInputHolds) {
  struct Case {
    const char* name;
    Bytes input;
  };
  const Case cases[] = {
      {"n = 2^32 - 1 in 200 bytes", wire(200, 0xFFFFFFFFu, 0)},
      {"n = 2^32 - 1 in 64 KiB", wire(64 * 1024, 0xFFFFFFFFu, 0)},
      {"L = 2^32 - 1 in 136 bytes", wire(136, 0, 0xFFFFFFFFu)},
      {"n = 3, L = 2^32 - 1", wire(136 + 3 * 112, 3, 0xFFFFFFFFu)},
      {"n = 20 of 20 records, L = 1000 of 1000 bytes", wire(136 + 20 * 112 + 1000, 20, 1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Allocations a = measure_parse(c.input);
    EXPECT_LE(a.largest, c.input.size());
    // The exact-fit case is the tightest: 20 * 112 + 1000 = 3240 bytes of content in a 3376-byte
    // input, so a second copy of the proof would break the bound.
    EXPECT_LE(a.total, c.input.size());
  }
}

TEST(BlockAllocation, RefusedCountsAllocateNothing) {
  EXPECT_EQ(measure_parse(wire(200, 0xFFFFFFFFu, 0)).total, 0u);
  EXPECT_EQ(measure_parse(wire(136, 0, 0xFFFFFFFFu)).total, 0u);
}

}  // namespace
}  // namespace vantorel
