#pragma once
// The system's one hexadecimal codec: lowercase encoding; decoding of two digits per byte,
// high nibble first, either case, no prefix, with fixed error texts.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <optional>
#include <variant>

#include "protocol/bytes.hpp"

namespace vantorel::hex {

struct OddLength {};
struct InvalidCharacter {
  std::uint32_t character;  // the offending byte's value, read as a character code
  std::size_t index;        // its 0-based byte position
};
struct InvalidStringLength {};
using Error = std::variant<OddLength, InvalidCharacter, InvalidStringLength>;

// "Odd number of digits", "Invalid character 'z' at position 0", "Invalid string length".
std::string to_string(const Error& e);

std::string encode(ByteView bytes);

// Decodes into a new buffer of the text's own length.
std::variant<Bytes, Error> decode(std::string_view text);

// Decodes into exactly out.size() bytes; a text of another length gives InvalidStringLength.
std::optional<Error> decode_into(std::string_view text, std::span<std::uint8_t> out);

// decode() followed by a check that the result has out.size() bytes, without the buffer: the
// errors of decode() first (odd length, then the first non-digit in text order), and only for a
// valid text of another length InvalidStringLength. On success `out` holds the bytes; on any
// error its content is unspecified (wipe it if the text may be secret).
std::optional<Error> decode_exact(std::string_view text, std::span<std::uint8_t> out);

}  // namespace vantorel::hex
