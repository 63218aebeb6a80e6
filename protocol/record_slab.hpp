#pragma once
// Room for a fixed number of equally sized records, reserved in one piece up front: filling it
// takes no memory from the allocator, its pages come in as they are first touched. A long-lived
// container of large records uses it so that growing does not grow the allocator's heaps, which
// changes the address space a record at a time and makes every thread's page faults wait for it.
// Thread-safe.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vantorel {

class RecordSlab {
 public:
  // Room for `slots` records of `record_bytes` each, every slot aligned to 64 bytes; no room at
  // all when the address space cannot be reserved (take() then always answers nullptr).
  RecordSlab(std::size_t record_bytes, std::size_t slots);
  // Every slot must have been given back (or never taken).
  ~RecordSlab();
  RecordSlab(const RecordSlab&) = delete;
  RecordSlab& operator=(const RecordSlab&) = delete;

  // An unused slot (the most recently given back first), or nullptr when all are in use.
  void* take() noexcept;
  // Returns a slot that take() handed out; its contents are no longer needed.
  void give_back(void* slot) noexcept;
  // Whether `p` is the start of one of this slab's slots.
  bool owns(const void* p) const noexcept;

 private:
  std::size_t stride_ = 0;
  std::size_t slots_ = 0;
  std::size_t reserved_bytes_ = 0;
  unsigned char* base_ = nullptr;

  std::mutex mutex_;
  std::vector<std::uint32_t> given_back_;  // room for every slot, reserved up front
  std::size_t never_taken_ = 0;            // slots [never_taken_, slots_) were never handed out
};

}  // namespace vantorel
