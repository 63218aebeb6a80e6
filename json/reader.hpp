#pragma once
// Strict JSON reader: decodes a whole byte string into a typed record in one pass, driven by
// the record's field table (json/schema.hpp).
//
// Accepted forms: an object holding the fields by name in any order (unknown keys are skipped
// with their values, whatever they are; a field given twice or missing is an error), or an
// array holding the field values by position in declared order. White space may surround the
// value; anything else after it is an error. Integers must be plain JSON integers within the
// field's range; strings may use every JSON escape and must be valid UTF-8.
//
// Errors carry a kind (syntax: malformed JSON, early end, trailing characters; data: well-formed
// JSON that does not fit the type) and the complete text, e.g.
//   "missing field `public_inputs_hex` at line 1 column 2"
//   "merkle_siblings_hex[1]: invalid type: integer `1`, expected a string at line 1 column 29"
// (field path, message, 1-based line, column of the last byte consumed).
//
// Example: a request type defined where it is used.
//
//   struct NoteScanRequest {
//     std::string address;
//   };
//   inline constexpr json::FieldSpec kNoteScanFields[] = {
//       json::field<&NoteScanRequest::address>("address"),
//   };
//   inline constexpr json::Record<NoteScanRequest> kNoteScanRequest{"struct NoteScanRequest", kNoteScanFields};
//
//   json::Result<NoteScanRequest> r = json::decode(body, kNoteScanRequest);
//   if (auto* e = std::get_if<json::Error>(&r)) {
//     status = e->kind == json::ErrorKind::syntax ? 400 : 422;
//     text = e->message;
//   } else {
//     const NoteScanRequest& req = std::get<NoteScanRequest>(r);
//   }
//
// Every request type is declared the same way, e.g. TxSubmitRequest's eleven fields are eleven
// json::field<&TxSubmitRequest::member>("member") lines; the member types pick the JSON kinds
// (std::string, std::uint64_t, std::vector<std::string>, std::array<std::uint8_t, 32>, ...).
// The record type must be default-constructible; decoding fills it in place.
//
// Variants (P2P messages) are read the same way with a json::Enum table; see schema.hpp.
// Nesting of typed arrays is bounded by the field kinds (at most four levels); values under
// unknown keys are skipped without recursion whatever their depth. No length is taken from the
// input: every allocation holds values actually present. Containers cost more than their text,
// though: each element of a list of byte strings or of strings takes a 24- or 32-byte header
// (plus its own buffer) for as little as three input bytes ("[],"), so such a list can take
// about 13 times its input unless its field bounds the element count (json::field's max_items,
// checked as the list is read). Everything else stays within about twice the input: a byte
// string holds one byte per two or more characters (in a buffer at most twice that), a string at
// most its own length plus a scratch copy, a skipped value one byte per open bracket.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "json/schema.hpp"

namespace vantorel::json {

enum class ErrorKind : std::uint8_t {
  syntax,  // not well-formed JSON, ends early, or has trailing characters
  data,    // well-formed JSON that does not fit the type
};

struct Error {
  ErrorKind kind;
  std::string message;  // full text: optional "path: ", message, " at line L column C"

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::variant<T, Error>;

// A valid UTF-8 text in double quotes, as error texts quote it: \0 \t \r \n \" \\ and
// \u{hex} for characters that are not printable.
std::string quote(std::string_view s);

// Type-erased entry points; prefer the typed decode() below.
std::optional<Error> decode_record(std::span<const std::uint8_t> input, std::string_view expecting,
                                   std::span<const FieldSpec> fields, void* out);
std::optional<Error> decode_enum(std::span<const std::uint8_t> input, std::span<const AlternativeSpec> alternatives,
                                 void* out);

template <class T>
Result<T> decode(std::span<const std::uint8_t> input, const Record<T>& record) {
  Result<T> result{std::in_place_index<0>};
  if (auto err = decode_record(input, record.expecting, record.fields, &std::get<0>(result))) {
    result.template emplace<1>(std::move(*err));
  }
  return result;
}

template <class V>
Result<V> decode(std::span<const std::uint8_t> input, const Enum<V>& table) {
  Result<V> result{std::in_place_index<0>};
  if (auto err = decode_enum(input, table.alternatives, &std::get<0>(result))) {
    result.template emplace<1>(std::move(*err));
  }
  return result;
}

inline std::span<const std::uint8_t> byte_view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

template <class T>
Result<T> decode(std::string_view input, const Record<T>& record) {
  return decode(byte_view(input), record);
}

template <class V>
Result<V> decode(std::string_view input, const Enum<V>& table) {
  return decode(byte_view(input), table);
}

}  // namespace vantorel::json
