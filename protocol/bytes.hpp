/*
 * Defines the shared byte types and converts integers by shifting, so the byte order is the same
 * on every host. The pointer helpers check no bounds: the caller must supply 4 or 8 bytes.
 */
#pragma once
// Fixed-size byte values shared by every subsystem, and little-endian integer helpers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantorel {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Hash32 = std::array<std::uint8_t, 32>;

inline void put_u32_le(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_u64_le(std::uint8_t* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t get_u32_le(const std::uint8_t* in) {
  std::uint32_t v = 0;
  // Starts from the last, most significant byte: 01 02 00 00 becomes 0x0201, or 513.
  for (int i = 3; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}
inline std::uint64_t get_u64_le(const std::uint8_t* in) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}
inline std::array<std::uint8_t, 8> u64_le(std::uint64_t v) {
  std::array<std::uint8_t, 8> b{};
  put_u64_le(b.data(), v);
  return b;
}

}  // namespace vantorel
