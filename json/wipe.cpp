/*
 * Skips null and empty ranges, then zeroes through libsodium's sodium_memzero.
 */
#include "json/wipe.hpp"

#include <sodium.h>

namespace vantorel::json {

void wipe_bytes(void* p, std::size_t bytes) noexcept {
  if (p != nullptr && bytes > 0) sodium_memzero(p, bytes);
}

}  // namespace vantorel::json
