// Any bytes, decoded as each kind of record: never a crash, and every accepted peer message
// reads back to itself after writing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "json/reader.hpp"
#include "json/tests/request_types.hpp"
#include "json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = vantorel::json;
  namespace t = vantorel::json::testing;
  std::span<const std::uint8_t> in(data, size);
  for (auto type : {"TxSubmitRequest", "CheckpointProof", "FuzzySyncQuery", "EncryptedVault"}) {
    auto err = t::decode_named(type, in);
    if (err && err->message.empty()) std::abort();
  }
  auto msg = json::decode(in, t::kP2pMessage);
  if (auto* m = std::get_if<t::P2pMessage>(&msg)) {
    std::string once = json::encode(*m, t::kP2pMessage);
    auto again = json::decode(once, t::kP2pMessage);
    auto* m2 = std::get_if<t::P2pMessage>(&again);
    if (m2 == nullptr || json::encode(*m2, t::kP2pMessage) != once) std::abort();
  }
  return 0;
}
