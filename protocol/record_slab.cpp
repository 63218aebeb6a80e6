#include "protocol/record_slab.hpp"

#include <sys/mman.h>

#include <limits>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VANTOREL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VANTOREL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VANTOREL_POISON(p, n) ((void)(p), (void)(n))
#define VANTOREL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace vantorel {

namespace {
constexpr std::size_t kSlotAlign = 64;  // a cache line: records of different threads never share one
}

RecordSlab::RecordSlab(std::size_t record_bytes, std::size_t slots) {
  if (record_bytes == 0 || slots == 0 || slots > std::numeric_limits<std::uint32_t>::max()) return;
  const std::size_t stride = (record_bytes + kSlotAlign - 1) / kSlotAlign * kSlotAlign;
  if (slots > std::numeric_limits<std::size_t>::max() / stride) return;
  const std::size_t bytes = stride * slots;
  given_back_.reserve(slots);  // before the mapping, which nothing would release if this threw
  // Address space only: nothing is committed until a page is first written.
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return;
  base_ = static_cast<unsigned char*>(p);
  stride_ = stride;
  slots_ = slots;
  reserved_bytes_ = bytes;
  // Slots not in use are off limits to the address sanitizer, like freed heap memory.
  VANTOREL_POISON(base_, reserved_bytes_);
}

RecordSlab::~RecordSlab() {
  if (base_ == nullptr) return;
  VANTOREL_UNPOISON(base_, reserved_bytes_);
  ::munmap(base_, reserved_bytes_);
}

void* RecordSlab::take() noexcept {
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    if (!given_back_.empty()) {
      index = given_back_.back();
      given_back_.pop_back();
    } else if (never_taken_ < slots_) {
      index = never_taken_++;
    } else {
      return nullptr;
    }
  }
  unsigned char* slot = base_ + index * stride_;
  VANTOREL_UNPOISON(slot, stride_);
  return slot;
}

void RecordSlab::give_back(void* slot) noexcept {
  auto* p = static_cast<unsigned char*>(slot);
  VANTOREL_POISON(p, stride_);
  const auto index = static_cast<std::uint32_t>(static_cast<std::size_t>(p - base_) / stride_);
  std::lock_guard lock(mutex_);
  given_back_.push_back(index);  // never reallocates: room for every slot was reserved
}

bool RecordSlab::owns(const void* p) const noexcept {
  if (base_ == nullptr) return false;
  const auto addr = reinterpret_cast<std::uintptr_t>(p);
  const auto first = reinterpret_cast<std::uintptr_t>(base_);
  return addr >= first && addr < first + reserved_bytes_ && (addr - first) % stride_ == 0;
}

}  // namespace vantorel
