/*
 * Builds the errors the frame coroutines return and decodes the length header.
 */
#include "node/p2p_frame_io.hpp"

namespace vantorel::frame_detail {

P2pError io_error(const boost::system::error_code& ec) { return P2pError{P2pErrorKind::Io, ec.message(), ec}; }

P2pError eof_error(const boost::system::error_code& ec) {
  return P2pError{P2pErrorKind::UnexpectedEof, "stream ended inside a frame", ec};
}

P2pError write_zero_error() { return P2pError{P2pErrorKind::WriteZero, "stream took no bytes of the frame", {}}; }

// Big-endian: 00 01 00 00 gives 65536. Widening before the shift keeps a first byte of 0x80 or
// more out of a signed int.
std::uint32_t read_length(const std::array<std::uint8_t, FRAME_HEADER_SIZE>& header) {
  return std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 | std::uint32_t{header[2]} << 8 |
         std::uint32_t{header[3]};
}

}  // namespace vantorel::frame_detail
