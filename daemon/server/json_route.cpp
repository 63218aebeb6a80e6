/*
 * Erases a decoded record in place, driven by the field table that decoded it: locate gives a
 * member's address and kind tells which type lies there. json_route runs it as the request goes
 * out of scope, whether the handler returned, decoding failed or an exception passed.
 */
#include "daemon/server/json_route.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace vantorel::daemon::server {
namespace {

// The cast is unchecked, so T must be exactly the member type that the field's kind stands for.
template <class T>
T& member(const json::FieldSpec& f, void* record) {
  return *static_cast<T*>(f.locate(record));
}

void wipe_byte_list(std::vector<std::uint8_t>& v) noexcept { wipe_bytes(v.data(), v.size()); }

}  // namespace

void wipe_fields(std::span<const json::FieldSpec> fields, void* record) noexcept {
  // A member with no entry in the table is not reached, so a new request field must be listed
  // there to be wiped.
  for (const json::FieldSpec& f : fields) {
    switch (f.kind) {
      case json::Kind::u16: wipe_bytes(&member<std::uint16_t>(f, record), sizeof(std::uint16_t)); break;
      case json::Kind::u32: wipe_bytes(&member<std::uint32_t>(f, record), sizeof(std::uint32_t)); break;
      case json::Kind::u64: wipe_bytes(&member<std::uint64_t>(f, record), sizeof(std::uint64_t)); break;
      case json::Kind::string: wipe_text(member<std::string>(f, record)); break;
      case json::Kind::string_list:
        for (std::string& s : member<std::vector<std::string>>(f, record)) wipe_text(s);
        break;
      case json::Kind::byte_list: wipe_byte_list(member<std::vector<std::uint8_t>>(f, record)); break;
      // The array's length is the table's: its bytes are all of the member.
      case json::Kind::byte_array: wipe_bytes(f.locate(record), f.array_len); break;
      case json::Kind::byte_list_list:
        for (auto& v : member<std::vector<std::vector<std::uint8_t>>>(f, record)) wipe_byte_list(v);
        break;
    }
  }
}

}  // namespace vantorel::daemon::server
