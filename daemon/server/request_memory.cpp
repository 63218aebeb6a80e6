#include "daemon/server/request_memory.hpp"

#include <algorithm>
#include <utility>

namespace vantorel::daemon::server {

void wipe_text(std::string& s) noexcept { wipe_bytes(s.data(), s.size()); }

void wipe_spare(ReadBuffer& buffer) noexcept {
  // With the readable bytes at the front (prepare moves them there when they are not), the room
  // it hands out is all of the storage past them.
  const auto spare = buffer.prepare(buffer.capacity() - buffer.size());
  wipe_bytes(spare.data(), spare.size());
}

std::size_t body_growth(std::size_t capacity, std::size_t needed, std::uint64_t limit) {
  const std::uint64_t doubled = std::max<std::uint64_t>(needed, 2 * std::uint64_t{capacity});
  return static_cast<std::size_t>(std::max<std::uint64_t>(needed, std::min(doubled, limit)));
}

void RequestBody::reader::grow(std::size_t capacity) {
  std::string larger;
  larger.reserve(capacity);
  larger.assign(body_);
  wipe_text(body_);
  body_.swap(larger);
}

}  // namespace vantorel::daemon::server
