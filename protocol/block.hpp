#pragma once
// A block: the 128-byte header, one 112-byte PublicInputs record per transaction and the
// aggregate-proof bytes; its one wire form (also the stored form) and its header hash.
//
// Wire form, integers little-endian, no magic/version/checksum:
//   0 previous_hash(32) | 32 height(8) | 40 timestamp(8) | 48 state_root(32) |
//   80 transactions_count(4) | 84 aggregate_proof_hash(32) | 116 difficulty_bits(4) | 120 nonce(8) |
//   128 n(4) | 132 n records of 112 bytes | 132+112n L(4) | 136+112n L proof bytes.
// Bytes 0..127 are the header. Nothing ties transactions_count to n or the proof to its hash.
#include <array>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/bytes.hpp"
#include "protocol/public_inputs.hpp"

namespace vantorel {

struct BlockHeader {
  static constexpr std::size_t kEncodedBytes = 128;

  Hash32 previous_hash{};  // header hash of the parent; zeros in a chain's first block
  std::uint64_t height = 0;
  std::uint64_t timestamp = 0;  // Unix seconds
  Hash32 state_root{};          // tree root before this block's commitments
  std::uint32_t transactions_count = 0;
  Hash32 aggregate_proof_hash{};  // plain BLAKE3 of aggregate_proof
  std::uint32_t difficulty_bits = 0;
  std::uint64_t nonce = 0;

  std::array<std::uint8_t, kEncodedBytes> to_bytes() const;

  // tagged_hash("TLVN_BLOCK_HEADER_V1", the 128 header bytes): the block's identity.
  Hash32 hash() const;

  friend bool operator==(const BlockHeader&, const BlockHeader&) = default;
};

// The four ways a byte string fails to be a block, checked in this order.
enum class BlockDecodeError {
  PayloadTooShort,     // "Block payload too short"
  PublicInputsEof,     // "Unexpected EOF while parsing public inputs"
  MissingProofLength,  // "Missing proof length"
  ProofEof,            // "Unexpected EOF while reading aggregate proof"
};
std::string_view to_string(BlockDecodeError e);

struct Block {
  static constexpr std::size_t kMinEncodedBytes = 136;
  // Largest record count and proof length the wire form can carry (4-byte counts).
  static constexpr std::uint64_t kMaxWireCount = 0xFFFFFFFFu;

  BlockHeader header;
  std::vector<PublicInputs> public_inputs;
  Bytes aggregate_proof;

  // The wire form, 136 + 112n + L bytes. Precondition: fits_wire_form().
  Bytes to_bytes() const;

  // Parses the wire form; bytes after the proof are ignored. The record count is checked against
  // the input length before anything is reserved, so a huge count in a short input costs nothing.
  static std::variant<Block, BlockDecodeError> from_bytes(ByteView bytes);

  // Both counts fit their 4-byte wire fields (always true for a parsed block).
  bool fits_wire_form() const;

  // The size the daemon reports for a block: 128 + 112n + L (without the two 4-byte counts).
  std::uint64_t reported_size_bytes() const;

  friend bool operator==(const Block&, const Block&) = default;
};

}  // namespace vantorel
