#pragma once
// Checks the two submission routes share, each with its one reply text.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "daemon/server/http_types.hpp"
#include "protocol/bytes.hpp"
#include "storage/chain_store.hpp"

namespace vantorel::daemon::server {

inline RpcError bad_request(std::string text) { return RpcError{400, std::move(text)}; }

// Decodes a `..._hex` request field; a codec error answers 400 "Invalid <what> hex: <codec text>".
std::variant<Bytes, RpcError> decode_hex_field(std::string_view text, std::string_view what);

// Decodes a `..._hex` request field of exactly out.size() bytes straight into `out`. The codec's
// error comes first (400 "Invalid <what> hex: <codec text>"), then a wrong length: 400
// `length_text`, with out.size() in place of its "{}" when it has one. `out` may be half written
// on an error.
std::optional<RpcError> decode_hex_field_into(std::string_view text, std::span<std::uint8_t> out,
                                              std::string_view what, std::string_view length_text);

// Refuses a nullifier the chain has spent: 400 "Double spend rejected: Nullifier already spent
// on-chain"; a store failure answers 500 "Storage error: <store text>".
std::optional<RpcError> refuse_spent_nullifier(const ChainStore& store, const Hash32& nullifier);

}  // namespace vantorel::daemon::server
