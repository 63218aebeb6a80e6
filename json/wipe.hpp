#pragma once
// Wiping memory that held input text, which can carry secrets (a spend's keys arrive as JSON):
// zeroing that the compiler keeps (sodium_memzero), and an allocator that zeroes each block it
// frees, so that a container regrowing or going away leaves none of its text behind.
#include <cstddef>
#include <memory>
#include <string>

namespace vantorel::json {

// Zeroes `bytes` at `p` (nothing when p is null or bytes is 0).
void wipe_bytes(void* p, std::size_t bytes) noexcept;

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe_bytes(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
    return true;
  }
};

// A string whose every outgrown or released buffer is zeroed. Its in-object room (short texts)
// is not: its owner wipes that (wipe_bytes(s.data(), s.capacity())) before it goes away.
using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

}  // namespace vantorel::json
