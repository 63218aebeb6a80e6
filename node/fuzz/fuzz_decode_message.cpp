// Any bytes as a frame body: decoding never crashes and never fails without a text, and every
// accepted message encodes to a frame whose body reads back to the same message and encodes to
// the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "node/p2p_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel;
  const auto decoded = decode_message(ByteView(data, size));
  if (const auto* e = std::get_if<P2pError>(&decoded)) {
    if (e->kind != P2pErrorKind::InvalidData || e->text.empty()) std::abort();
    return 0;
  }
  const P2pMessage& message = std::get<P2pMessage>(decoded);
  const auto frame = encode_frame(message);
  const auto* bytes = std::get_if<Bytes>(&frame);
  if (bytes == nullptr || bytes->size() < FRAME_HEADER_SIZE) std::abort();
  const std::size_t length = std::size_t{(*bytes)[0]} << 24 | std::size_t{(*bytes)[1]} << 16 |
                             std::size_t{(*bytes)[2]} << 8 | std::size_t{(*bytes)[3]};
  if (length != bytes->size() - FRAME_HEADER_SIZE) std::abort();
  const auto again = decode_message(ByteView(*bytes).subspan(FRAME_HEADER_SIZE));
  const auto* message2 = std::get_if<P2pMessage>(&again);
  if (message2 == nullptr || *message2 != message) std::abort();
  const auto frame2 = encode_frame(*message2);
  if (!std::holds_alternative<Bytes>(frame2) || std::get<Bytes>(frame2) != *bytes) std::abort();
  return 0;
}
