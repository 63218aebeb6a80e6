// Any bytes, decoded as each kind of record: never a crash, never an error without a text, and
// every accepted value writes to JSON that reads back to the same value and writes the same
// text again (so the writer's escaping is fuzzed with every string the reader can produce).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "json/reader.hpp"
#include "json/tests/request_types.hpp"
#include "json/writer.hpp"

namespace {

namespace json = vantorel::json;
namespace t = vantorel::json::testing;

template <class T, class Table>
void check_round_trip(std::span<const std::uint8_t> in, const Table& table) {
  auto decoded = json::decode(in, table);
  if (auto* e = std::get_if<json::Error>(&decoded)) {
    if (e->message.empty()) std::abort();
    return;
  }
  const std::string once = json::encode(std::get<T>(decoded), table);
  auto again = json::decode(once, table);
  const T* back = std::get_if<T>(&again);
  if (back == nullptr || json::encode(*back, table) != once) std::abort();
  // The pretty layout (the wallet's files) reads back to the same value too.
  auto pretty = json::decode(json::encode(std::get<T>(decoded), table, json::Style::pretty), table);
  const T* back_pretty = std::get_if<T>(&pretty);
  if (back_pretty == nullptr || json::encode(*back_pretty, table) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  check_round_trip<t::TxSubmitRequest>(in, t::kTxSubmitRequest);
  check_round_trip<t::TieredTxSubmitRequest>(in, t::kTieredTxSubmitRequest);
  check_round_trip<t::CheckpointProof>(in, t::kCheckpointProof);
  check_round_trip<t::NoteScanRequest>(in, t::kNoteScanRequest);
  check_round_trip<t::FuzzySyncQuery>(in, t::kFuzzySyncQuery);
  check_round_trip<t::EncryptedVault>(in, t::kEncryptedVault);
  check_round_trip<t::PaymentReceipt>(in, t::kPaymentReceipt);
  check_round_trip<t::P2pMessage>(in, t::kP2pMessage);
  return 0;
}
