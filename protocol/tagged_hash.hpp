#pragma once
// The protocol's one hashing scheme: BLAKE3 (plain mode, 32-byte output) over an ASCII domain tag
// followed directly by the raw field bytes, with no separator, terminator or length prefix.
#include <blake3.h>

#include <initializer_list>
#include <string_view>

#include "protocol/bytes.hpp"

namespace vantorel {

// The registry of every domain tag. Tags are consensus format: never edit one.
namespace tags {
inline constexpr std::string_view kBlockHeader = "TLVN_BLOCK_HEADER_V1";
inline constexpr std::string_view kTransaction = "TLVN_VANTOREL_TX_V1";
inline constexpr std::string_view kNoteCommitment = "TLVN_NOTE_COMMITMENT_V1";
inline constexpr std::string_view kNoteNullifier = "TLVN_NOTE_NULLIFIER_V1";
inline constexpr std::string_view kMerkleNode = "TLVN_MERKLE_NODE_V1";
inline constexpr std::string_view kMayo3Address = "TLVN_MAYO3_ADDR_V1";
inline constexpr std::string_view kTieredTxStatement = "TLVN_TIERED_TX_STATEMENT_V1";
inline constexpr std::string_view kAggregateProof = "TLVN_PLONKY3_KOALABEAR_AGGREGATE_V1";
inline constexpr std::string_view kDecoyNote = "TLVN_DECOY_NOTE_V1";
inline constexpr std::string_view kCheckpointStatement = "TLVN_CHECKPOINT_STATEMENT_V1";
inline constexpr std::string_view kRecursiveCheckpoint = "TLVN_RECURSIVE_KOALABEAR_CHECKPOINT_V1";
inline constexpr std::string_view kAccountKeypair = "TLVN_ACCOUNT_KEYPAIR_V1";
inline constexpr std::string_view kIncomingViewingKey = "TLVN_IVK_V1";
inline constexpr std::string_view kOutgoingViewingKey = "TLVN_OVK_V1";
}  // namespace tags

// Incremental form, for callers that stream fields (integers little-endian).
class TaggedHasher {
 public:
  explicit TaggedHasher(std::string_view tag);
  TaggedHasher& bytes(ByteView field);
  TaggedHasher& u64(std::uint64_t v);
  TaggedHasher& u32(std::uint32_t v);
  Hash32 finish() const;

 private:
  blake3_hasher state_;
};

// tagged_hash(tag, {field, field, ...}).
Hash32 tagged_hash(std::string_view tag, std::initializer_list<ByteView> fields);

// Plain BLAKE3 of a byte string, no tag (the block header's aggregate-proof hash).
Hash32 blake3_plain(ByteView data);

}  // namespace vantorel
