/*
 * Converts blocks to and from their wire bytes and derives the header hash. Block::to_bytes and
 * BlockHeader::hash both go through BlockHeader::to_bytes, so moving a header field changes the
 * wire form and the block hashes together. Block::from_bytes repeats the header offsets by hand
 * and must be kept in step. Decoding checks lengths alone, front to back, and returns the first
 * failure.
 */
#include "protocol/block.hpp"

#include <algorithm>
#include <cassert>

#include "protocol/tagged_hash.hpp"

namespace vantorel {

namespace {

constexpr std::size_t kRecordBytes = PublicInputs::kEncodedBytes;

void put_hash(std::uint8_t* out, const Hash32& h) { std::copy(h.begin(), h.end(), out); }

Hash32 get_hash(const std::uint8_t* in) {
  Hash32 h{};
  std::copy_n(in, h.size(), h.begin());
  return h;
}

}  // namespace

std::array<std::uint8_t, BlockHeader::kEncodedBytes> BlockHeader::to_bytes() const {
  std::array<std::uint8_t, kEncodedBytes> out{};
  // Each offset is the sum of the field widths before it, ending at 120 + 8 = 128, so every byte
  // of the array is written.
  std::uint8_t* p = out.data();
  put_hash(p + 0, previous_hash);
  put_u64_le(p + 32, height);
  put_u64_le(p + 40, timestamp);
  put_hash(p + 48, state_root);
  put_u32_le(p + 80, transactions_count);
  put_hash(p + 84, aggregate_proof_hash);
  put_u32_le(p + 116, difficulty_bits);
  put_u64_le(p + 120, nonce);
  return out;
}

Hash32 BlockHeader::hash() const {
  const auto encoded = to_bytes();
  // Only the header is hashed: blocks with equal headers share a hash even if their records or
  // proof bytes differ.
  return tagged_hash(tags::kBlockHeader, {encoded});
}

std::string_view to_string(BlockDecodeError e) {
  switch (e) {
    case BlockDecodeError::PayloadTooShort:
      return "Block payload too short";
    case BlockDecodeError::PublicInputsEof:
      return "Unexpected EOF while parsing public inputs";
    case BlockDecodeError::MissingProofLength:
      return "Missing proof length";
    case BlockDecodeError::ProofEof:
      return "Unexpected EOF while reading aggregate proof";
  }
  return "Unknown block decode error";
}

bool Block::fits_wire_form() const {
  return public_inputs.size() <= kMaxWireCount && aggregate_proof.size() <= kMaxWireCount;
}

std::uint64_t Block::reported_size_bytes() const {
  // Two records and a 10-byte proof report 128 + 224 + 10 = 362, while the wire form takes 370.
  return BlockHeader::kEncodedBytes + kRecordBytes * std::uint64_t{public_inputs.size()} +
         std::uint64_t{aggregate_proof.size()};
}

Bytes Block::to_bytes() const {
  // The casts to 32 bits below keep the counts intact only under this condition.
  assert(fits_wire_form());
  const std::size_t n = public_inputs.size();
  // Sized in full up front, because the copies below write through a raw pointer and never grow
  // the vector.
  Bytes out(kMinEncodedBytes + kRecordBytes * n + aggregate_proof.size());
  std::uint8_t* p = out.data();
  const auto head = header.to_bytes();
  p = std::copy(head.begin(), head.end(), p);
  put_u32_le(p, static_cast<std::uint32_t>(n));
  p += 4;
  for (const PublicInputs& record : public_inputs) {
    const auto encoded = record.to_bytes();
    p = std::copy(encoded.begin(), encoded.end(), p);
  }
  put_u32_le(p, static_cast<std::uint32_t>(aggregate_proof.size()));
  p += 4;
  std::copy(aggregate_proof.begin(), aggregate_proof.end(), p);
  return out;
}

std::variant<Block, BlockDecodeError> Block::from_bytes(ByteView bytes) {
  const std::uint64_t len = bytes.size();
  if (len < kMinEncodedBytes) return BlockDecodeError::PayloadTooShort;
  const std::uint8_t* p = bytes.data();

  Block block;
  BlockHeader& h = block.header;
  h.previous_hash = get_hash(p + 0);
  h.height = get_u64_le(p + 32);
  h.timestamp = get_u64_le(p + 40);
  h.state_root = get_hash(p + 48);
  h.transactions_count = get_u32_le(p + 80);
  h.aggregate_proof_hash = get_hash(p + 84);
  h.difficulty_bits = get_u32_le(p + 116);
  h.nonce = get_u64_le(p + 120);

  // All offsets below are at most 136 + 112 * (2^32 - 1) + (2^32 - 1), far from overflowing u64.
  const std::uint64_t n = get_u32_le(p + 128);
  // For n = 2 the records end at 132 + 224 = 356, so a 355-byte input is rejected on the next
  // line.
  const std::uint64_t records_end = 132 + kRecordBytes * n;
  if (records_end > len) return BlockDecodeError::PublicInputsEof;
  block.public_inputs.reserve(static_cast<std::size_t>(n));
  for (std::uint64_t i = 0; i < n; ++i) {
    block.public_inputs.push_back(PublicInputs::from_bytes(
        std::span<const std::uint8_t, kRecordBytes>(p + 132 + kRecordBytes * i, kRecordBytes)));
  }

  // With n = 0 the length field ends at 136, which the minimum size already covers, so this fails
  // only when there are records: for n = 1, at 244 to 247 bytes.
  if (records_end + 4 > len) return BlockDecodeError::MissingProofLength;
  const std::uint64_t proof_len = get_u32_le(p + records_end);
  const std::uint64_t proof_begin = records_end + 4;
  if (proof_begin + proof_len > len) return BlockDecodeError::ProofEof;
  block.aggregate_proof.assign(p + proof_begin, p + proof_begin + proof_len);
  return block;
}

}  // namespace vantorel
