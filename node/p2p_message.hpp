#pragma once
// The messages nodes exchange and their frame: a 4-byte big-endian body length followed by the
// message as compact, externally tagged JSON. Encoding never applies MAX_FRAME_SIZE (that limit
// belongs to the reader); decoding is strict (see decode_message).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <boost/system/error_code.hpp>

#include "protocol/bytes.hpp"

namespace vantorel {

inline constexpr std::uint32_t MAX_FRAME_SIZE = 8 * 1024 * 1024;  // largest body read_frame accepts
inline constexpr std::uint32_t PROTOCOL_VERSION = 1;
inline constexpr std::array<std::uint8_t, 4> P2P_MAGIC = {'V', 'A', 'N', 'T'};
inline constexpr std::size_t FRAME_HEADER_SIZE = 4;
// Most blocks in one BlocksResponse: what every catch-up request asks for. Decoding refuses a
// longer list, so a frame of empty byte strings cannot cost a container header per three bytes.
inline constexpr std::uint32_t MAX_BLOCKS_PER_RESPONSE = 500;

struct Hello {
  std::uint32_t protocol_version = 0;
  std::array<std::uint8_t, 4> magic{};
  std::string node_id;  // UTF-8
  std::uint64_t tip_height = 0;
  Hash32 tip_hash{};
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct GetBlocks {
  std::uint64_t start_height = 0;
  std::uint32_t max_count = 0;
  friend bool operator==(const GetBlocks&, const GetBlocks&) = default;
};
struct BlocksResponse {
  std::vector<Bytes> blocks_payload;  // block wire forms, increasing height
  friend bool operator==(const BlocksResponse&, const BlocksResponse&) = default;
};
struct BroadcastBlock {
  Bytes block_bytes;
  friend bool operator==(const BroadcastBlock&, const BroadcastBlock&) = default;
};
struct BroadcastTx {
  Bytes tx_bytes;
  friend bool operator==(const BroadcastTx&, const BroadcastTx&) = default;
};

// Alternatives in wire order; the JSON tag is the record's name.
using P2pMessage = std::variant<Hello, GetBlocks, BlocksResponse, BroadcastBlock, BroadcastTx>;

// Every failure of the codec and of frame I/O.
enum class P2pErrorKind {
  InvalidData,    // malformed or oversized frame, or a message that cannot be encoded
  UnexpectedEof,  // the stream ended inside a frame
  WriteZero,      // the stream took no bytes of a write
  Io,             // any other stream error; `code` holds it
};
struct P2pError {
  P2pErrorKind kind = P2pErrorKind::InvalidData;
  std::string text;                // fixed text, or the JSON reader's description
  boost::system::error_code code;  // set for Io (and for UnexpectedEof: the stream's end code)
};
// "<kind>: <text>", e.g. "invalid data: P2P frame exceeded max allowable size".
std::string to_string(const P2pError& e);

inline constexpr const char* FRAME_TOO_LARGE_TEXT = "P2P frame exceeded max allowable size";

// One encoded frame (header and body), shared read-only between every queue that sends it.
using SharedFrame = std::shared_ptr<const Bytes>;

// The message's compact JSON body alone.
std::variant<std::string, P2pError> encode_body(const P2pMessage& message);

// The complete frame. Fails (InvalidData) only for a node_id that is not valid UTF-8 or a body
// of 2^32 bytes or more, which the length field cannot express.
std::variant<Bytes, P2pError> encode_frame(const P2pMessage& message);
std::variant<SharedFrame, P2pError> encode_shared_frame(const P2pMessage& message);

// One complete body, as read_frame receives it. Errors are InvalidData. Whatever the body's
// shape, the memory held at any moment while decoding (the decoded message included) stays
// within DECODE_MEMORY_FACTOR times the body's length plus DECODE_MEMORY_SLACK: byte strings take
// one byte per two or more characters in buffers at most twice that, a list of byte strings
// holds at most MAX_BLOCKS_PER_RESPONSE headers, skipped values cost at most one byte per
// character of nesting.
std::variant<P2pMessage, P2pError> decode_message(ByteView body);
inline constexpr std::size_t DECODE_MEMORY_FACTOR = 2;
inline constexpr std::size_t DECODE_MEMORY_SLACK = 64 * 1024;

// The variant's JSON tag: "Hello", "GetBlocks", ...
const char* message_kind(const P2pMessage& message);

// Length of a byte string in the body: a JSON array of decimal byte values, "[1,255,0]".
std::size_t encoded_bytes_length(ByteView bytes);

// Gathers the blocks of one BlocksResponse so that its body stays within MAX_FRAME_SIZE and its
// list within MAX_BLOCKS_PER_RESPONSE (what every reader accepts): blocks are offered in order,
// and the first one that would pass either limit is refused, as is everything after it. A block too large for any reply is
// refused even when it comes first (the reply is then empty).
class BlocksResponseBudget {
 public:
  // {"BlocksResponse":{"blocks_payload":[]}}
  static constexpr std::size_t EMPTY_BLOCKS_RESPONSE_LENGTH = 40;

  // True (and counted) when the block still fits; false, and the budget is closed, otherwise.
  bool try_add(ByteView block);
  // Length of the body of the blocks accepted so far.
  std::size_t body_length() const { return body_length_; }

 private:
  std::size_t body_length_ = EMPTY_BLOCKS_RESPONSE_LENGTH;
  std::size_t count_ = 0;
  bool closed_ = false;
};

}  // namespace vantorel
