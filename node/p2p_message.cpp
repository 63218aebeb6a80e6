/*
 * Turns P2pMessage values into JSON bodies and length-prefixed frames, and bodies back into
 * messages. One set of constexpr tables describes the JSON shape, and both the writer and the
 * reader work from it, so the two directions cannot drift apart. Encoding runs from the body
 * builder to the frame and then, if wanted, to a shared immutable copy, with errors passed up as
 * P2pError values. The byte-length arithmetic serves both buffer reservation and the budget that
 * decides how many blocks fit in a reply.
 */
#include "node/p2p_message.hpp"

#include <cstring>
#include <limits>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vantorel {
namespace {

namespace j = json;

constexpr j::FieldSpec kHelloFields[] = {
    j::field<&Hello::protocol_version>("protocol_version"), j::field<&Hello::magic>("magic"),
    j::field<&Hello::node_id>("node_id"),                   j::field<&Hello::tip_height>("tip_height"),
    j::field<&Hello::tip_hash>("tip_hash"),
};
constexpr j::FieldSpec kGetBlocksFields[] = {
    j::field<&GetBlocks::start_height>("start_height"),
    j::field<&GetBlocks::max_count>("max_count"),
};
// The second argument is the list cap that makes decoding refuse a reply of more than 500 blocks.
constexpr j::FieldSpec kBlocksResponseFields[] = {
    j::field<&BlocksResponse::blocks_payload>("blocks_payload", MAX_BLOCKS_PER_RESPONSE)};
constexpr j::FieldSpec kBroadcastBlockFields[] = {j::field<&BroadcastBlock::block_bytes>("block_bytes")};
constexpr j::FieldSpec kBroadcastTxFields[] = {j::field<&BroadcastTx::tx_bytes>("tx_bytes")};

// Each index must match the alternative's position in P2pMessage, and the tags must agree with
// kNames in message_kind, so a change to the variant touches all three places.
constexpr j::AlternativeSpec kAlternatives[] = {
    j::alternative<P2pMessage, 0>("Hello", j::Record<Hello>{"struct variant P2pMessage::Hello", kHelloFields}),
    j::alternative<P2pMessage, 1>("GetBlocks",
                                  j::Record<GetBlocks>{"struct variant P2pMessage::GetBlocks", kGetBlocksFields}),
    j::alternative<P2pMessage, 2>(
        "BlocksResponse", j::Record<BlocksResponse>{"struct variant P2pMessage::BlocksResponse", kBlocksResponseFields}),
    j::alternative<P2pMessage, 3>(
        "BroadcastBlock", j::Record<BroadcastBlock>{"struct variant P2pMessage::BroadcastBlock", kBroadcastBlockFields}),
    j::alternative<P2pMessage, 4>("BroadcastTx",
                                  j::Record<BroadcastTx>{"struct variant P2pMessage::BroadcastTx", kBroadcastTxFields}),
};
constexpr j::Enum<P2pMessage> kP2pMessage{kAlternatives};

P2pError invalid(std::string text) { return P2pError{P2pErrorKind::InvalidData, std::move(text), {}}; }

// Room for the body without regrowing: the byte strings' exact lengths plus room for the rest.
std::size_t estimate_body(const P2pMessage& m) {
  struct Estimate {
    std::size_t operator()(const Hello& h) const { return 256 + 6 * h.node_id.size(); }
    std::size_t operator()(const GetBlocks&) const { return 128; }
    std::size_t operator()(const BlocksResponse& r) const {
      std::size_t n = 128;
      // The extra 1 is for the comma between blocks.
      for (const auto& b : r.blocks_payload) n += encoded_bytes_length(b) + 1;
      return n;
    }
    std::size_t operator()(const BroadcastBlock& b) const { return 128 + encoded_bytes_length(b.block_bytes); }
    std::size_t operator()(const BroadcastTx& t) const { return 128 + encoded_bytes_length(t.tx_bytes); }
  };
  return std::visit(Estimate{}, m);
}

std::variant<std::string, P2pError> build_body(const P2pMessage& message) {
  std::string body;
  body.reserve(estimate_body(message));
  j::Writer w(body);
  j::write(w, message, kP2pMessage);
  // The writer copies text as it is; a node_id that is not UTF-8 would make a body no reader
  // accepts. A Hello is small, so it is simply read back.
  if (std::holds_alternative<Hello>(message)) {
    auto back = j::decode(std::string_view(body), kP2pMessage);
    // Any read-back failure is blamed on node_id, the only std::string in a Hello.
    if (std::holds_alternative<j::Error>(back)) return invalid("node_id is not valid UTF-8");
  }
  return body;
}

}  // namespace

const char* message_kind(const P2pMessage& message) {
  static constexpr const char* kNames[] = {"Hello", "GetBlocks", "BlocksResponse", "BroadcastBlock", "BroadcastTx"};
  // The variant's index picks the name, so kNames needs one entry per alternative, in the same
  // order.
  return kNames[message.index()];
}

std::string to_string(const P2pError& e) {
  const char* kind = "";
  switch (e.kind) {
    case P2pErrorKind::InvalidData: kind = "invalid data"; break;
    case P2pErrorKind::UnexpectedEof: kind = "unexpected end of stream"; break;
    case P2pErrorKind::WriteZero: kind = "write zero"; break;
    case P2pErrorKind::Io: kind = "i/o error"; break;
  }
  return std::string(kind) + ": " + e.text;
}

std::variant<std::string, P2pError> encode_body(const P2pMessage& message) { return build_body(message); }

std::size_t encoded_bytes_length(ByteView bytes) {
  // Without this case, size() - 1 would wrap around and the sum would come out as 1 instead of the
  // 2 characters of "[]".
  if (bytes.empty()) return 2;
  // Digits of every value (1 to 3), a comma between values, and the brackets.
  std::size_t digits = 0;
  // Each comparison adds 1 when true. For [1,255,0] the digits are 1 + 3 + 1 = 5; two commas and
  // two brackets make 9.
  for (const std::uint8_t b : bytes) digits += 1 + (b >= 10) + (b >= 100);
  return digits + (bytes.size() - 1) + 2;
}

bool BlocksResponseBudget::try_add(ByteView block) {
  // Once closed, the budget stays closed even for a smaller block that would fit, so the accepted
  // blocks are an unbroken run from the first one offered.
  if (closed_ || count_ == MAX_BLOCKS_PER_RESPONSE) {
    closed_ = true;
    return false;
  }
  // Only blocks after the first need a comma: two blocks of encoded length 9 take the body from 40
  // to 49, then to 59.
  const std::size_t grown = body_length_ + (count_ > 0 ? 1 : 0) + encoded_bytes_length(block);
  // A body of exactly MAX_FRAME_SIZE is still accepted.
  if (grown > MAX_FRAME_SIZE) {
    closed_ = true;
    return false;
  }
  body_length_ = grown;
  ++count_;
  return true;
}

std::variant<Bytes, P2pError> encode_frame(const P2pMessage& message) {
  auto built = build_body(message);
  if (auto* e = std::get_if<P2pError>(&built)) return std::move(*e);
  const std::string& body = std::get<std::string>(built);
  // Checked before the cast below, which would otherwise silently cut the length to its low 32
  // bits.
  if (body.size() > std::numeric_limits<std::uint32_t>::max())
    return invalid("P2P frame body longer than 4294967295 bytes");
  const auto length = static_cast<std::uint32_t>(body.size());
  Bytes frame(FRAME_HEADER_SIZE + body.size());
  // Most significant byte first: a body of 300 bytes gives the header 0, 1, 44 after a leading 0.
  frame[0] = static_cast<std::uint8_t>(length >> 24);
  frame[1] = static_cast<std::uint8_t>(length >> 16);
  frame[2] = static_cast<std::uint8_t>(length >> 8);
  frame[3] = static_cast<std::uint8_t>(length);
  if (!body.empty()) std::memcpy(frame.data() + FRAME_HEADER_SIZE, body.data(), body.size());
  return frame;
}

std::variant<SharedFrame, P2pError> encode_shared_frame(const P2pMessage& message) {
  auto frame = encode_frame(message);
  if (auto* e = std::get_if<P2pError>(&frame)) return std::move(*e);
  // Moving the bytes hands over the frame's buffer without copying it.
  return std::make_shared<const Bytes>(std::move(std::get<Bytes>(frame)));
}

std::variant<P2pMessage, P2pError> decode_message(ByteView body) {
  auto decoded = j::decode(body, kP2pMessage);
  // The reader's description becomes the error text, and every decoding failure has the kind
  // InvalidData.
  if (auto* e = std::get_if<j::Error>(&decoded)) return invalid(std::move(e->message));
  return std::move(std::get<P2pMessage>(decoded));
}

}  // namespace vantorel
