#pragma once
// Replaces the global operator new and delete of the test executable whose one source file
// includes this header, to record what it allocates: the largest single request, and the bytes
// live (as the allocator sizes them) with their peak since the last reset.
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace vantorel::testing::allocation_meter {
inline std::atomic<std::size_t> largest{0};
inline std::atomic<std::size_t> live{0};
inline std::atomic<std::size_t> peak{0};

inline void raise(std::atomic<std::size_t>& mark, std::size_t value) {
  std::size_t seen = mark.load(std::memory_order_relaxed);
  while (value > seen && !mark.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}
}  // namespace vantorel::testing::allocation_meter

// GCC pairs the replaced operators' malloc and free with the call sites it inlines them into
// and reports a mismatch that is not one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  namespace meter = vantorel::testing::allocation_meter;
  meter::raise(meter::largest, size);
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t usable = malloc_usable_size(p);
  meter::raise(meter::peak, meter::live.fetch_add(usable) + usable);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  vantorel::testing::allocation_meter::live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
