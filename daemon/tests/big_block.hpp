#pragma once
// A hostile peer's largest block: a BroadcastBlock filling one frame of MAX_FRAME_SIZE bytes with
// about 36,500 records (their bytes nearly all zero, which take the fewest characters in the
// frame's JSON), so that its new_block event is about 9.6 MB of text. Used by the process tests
// and by bench/load_ws_events.
#include <cstdint>
#include <variant>

#include "daemon/tests/daemon_process.hpp"
#include "node/p2p_message.hpp"
#include "node/tests/raw_peer.hpp"

namespace vantorel::testing {

// A block at `height` with `records` records: record i's nullifier and commitment hold `first + i`
// in their first eight bytes (the commitment's last byte is 1), every other byte is zero.
inline Block sparse_block(std::uint64_t height, std::uint64_t first, std::size_t records) {
  Block b;
  b.header.height = height;
  b.header.timestamp = 1'700'000'000 + height;
  b.header.transactions_count = static_cast<std::uint32_t>(records);
  b.header.difficulty_bits = 0x1F07FFFF;
  b.public_inputs.resize(records);
  for (std::size_t i = 0; i < records; ++i) {
    const auto n = u64_le(first + i);
    PublicInputs& p = b.public_inputs[i];
    std::copy(n.begin(), n.end(), p.nullifier.begin());
    std::copy(n.begin(), n.end(), p.output_commitment.begin());
    p.output_commitment[31] = 1;
  }
  b.aggregate_proof.assign(16, 0xAB);
  b.header.aggregate_proof_hash = blake3_plain(b.aggregate_proof);
  return b;
}

// The BroadcastBlock frame of the sparse block at `height` with as many records as one frame
// holds; `records` receives their number.
inline Bytes frame_filling_block(std::uint64_t height, std::uint64_t first, std::size_t& records) {
  auto frame_of = [&](std::size_t n) {
    return encode_frame(BroadcastBlock{sparse_block(height, first, n).to_bytes()});
  };
  std::size_t n = 30'000;
  const auto probe = frame_of(n);
  n = static_cast<std::size_t>(static_cast<double>(n) * (MAX_FRAME_SIZE - 64) /
                               static_cast<double>(std::get<Bytes>(probe).size()));
  for (;; n -= 16) {
    auto frame = frame_of(n);
    if (const auto* bytes = std::get_if<Bytes>(&frame); bytes && bytes->size() <= MAX_FRAME_SIZE + FRAME_HEADER_SIZE) {
      records = n;
      return std::move(std::get<Bytes>(frame));
    }
  }
}

// A peer that has said Hello to the node listening on `p2p_port`, ready to send blocks.
inline std::unique_ptr<RawPeer> greeted_peer(std::uint16_t p2p_port) {
  auto peer = std::make_unique<RawPeer>(p2p_port);
  if (!peer->read().has_value() || !peer->hello(0)) throw std::runtime_error("no greeting from the node");
  return peer;
}

}  // namespace vantorel::testing
