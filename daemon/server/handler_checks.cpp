/*
 * Turns hex decoding errors and the spent-nullifier lookup into ready error replies. In the two
 * functions returning an optional, nullopt means the check passed.
 */
#include "daemon/server/handler_checks.hpp"

#include "daemon/format.hpp"
#include "protocol/hex.hpp"

namespace vantorel::daemon::server {

std::variant<Bytes, RpcError> decode_hex_field(std::string_view text, std::string_view what) {
  auto decoded = hex::decode(text);
  if (const auto* e = std::get_if<hex::Error>(&decoded)) {
    return bad_request(format("Invalid {} hex: {}", what, hex::to_string(*e)));
  }
  // The move hands over the decoded buffer instead of copying it.
  return std::move(std::get<Bytes>(decoded));
}

std::optional<RpcError> decode_hex_field_into(std::string_view text, std::span<std::uint8_t> out,
                                              std::string_view what, std::string_view length_text) {
  const auto e = hex::decode_exact(text, out);
  if (!e) return std::nullopt;
  // Only this error uses the caller's text: with a 32-byte `out`, its "{}" becomes 32.
  if (std::holds_alternative<hex::InvalidStringLength>(*e)) return bad_request(format(length_text, out.size()));
  return bad_request(format("Invalid {} hex: {}", what, hex::to_string(*e)));
}

std::optional<RpcError> refuse_spent_nullifier(const ChainStore& store, const Hash32& nullifier) {
  const auto spent = store.is_nullifier_spent(nullifier);
  // Tested before value() is read, so a failed lookup is never taken for an unspent nullifier.
  if (!spent.ok()) return RpcError{500, format("Storage error: {}", spent.error().fmt_display())};
  if (spent.value()) return bad_request("Double spend rejected: Nullifier already spent on-chain");
  return std::nullopt;
}

}  // namespace vantorel::daemon::server
