/*
 * Turns a tiered public-input buffer into fields and hashes those fields as a statement. Parsing
 * runs front to back and stops at the first failure, returned as an error that to_text puts into
 * words. The tier byte selects the slot counts, and the count bytes in the buffer must agree with
 * them, so list lengths come from the tier table. The statement hash follows the buffer's field
 * order but leaves out the magic and both counts.
 */
#include "protocol/tiered_tx.hpp"

#include <algorithm>

#include "protocol/tagged_hash.hpp"

namespace vantorel {
namespace {

constexpr std::uint32_t kMagic = 0x49505456;  // "VTPI" read as a little-endian word

// The caller must have made sure that 32 bytes are readable at p.
Hash32 read_hash(const std::uint8_t* p) {
  Hash32 h{};
  std::copy(p, p + h.size(), h.begin());
  return h;
}

}  // namespace

std::string_view to_text(TieredParseError error) noexcept {
  switch (error) {
    case TieredParseError::TooShort: return "Buffer too short for tiered public inputs";
    case TieredParseError::BadMagic: return "Invalid tiered magic header";
    case TieredParseError::UnknownTier: return "Unknown transaction tier";
    case TieredParseError::NullifierCountMismatch: return "Nullifier count does not match tier slot count";
    case TieredParseError::NullifiersTruncated: return "EOF reading nullifiers";
    case TieredParseError::CommitmentsTruncated: return "EOF reading commitments";
    case TieredParseError::CommitmentCountMismatch: return "Commitment count does not match tier slot count";
    case TieredParseError::FeeOrFlagsMissing: return "Missing fee or flags";
  }
  // Reached only by a value outside the enumerators, for example one made by a cast.
  return "";
}

std::optional<TierSlots> tier_slots(std::uint8_t tier) noexcept {
  if (tier == 1) return TierSlots{2, 2};
  if (tier == 2) return TierSlots{4, 8};
  return std::nullopt;
}

std::variant<TieredPublicInputs, TieredParseError> TieredPublicInputs::from_bytes(ByteView buffer) {
  // This check covers the fixed offsets read below, up to data[37]. Later reads are each preceded
  // by a test of remaining().
  if (buffer.size() < kMinBufferBytes) return TieredParseError::TooShort;
  const std::uint8_t* const data = buffer.data();
  if (get_u32_le(data) != kMagic) return TieredParseError::BadMagic;
  TieredPublicInputs out;
  out.tier = data[4];
  const auto slots = tier_slots(out.tier);
  if (!slots) return TieredParseError::UnknownTier;
  out.anchor = read_hash(data + 5);
  if (data[37] != slots->nullifiers) return TieredParseError::NullifierCountMismatch;

  std::size_t pos = 38;
  // pos moves only past bytes already found to be present, so the subtraction cannot wrap.
  auto remaining = [&] { return buffer.size() - pos; };
  // Reads `count` 32-byte values at pos; `truncated` when fewer than 32 bytes remain for one.
  auto read_list = [&](std::size_t count, std::vector<Hash32>& list, TieredParseError truncated) {
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (remaining() < 32) return std::optional<TieredParseError>(truncated);
      list.push_back(read_hash(data + pos));
      pos += 32;
    }
    return std::optional<TieredParseError>();
  };
  if (auto e = read_list(slots->nullifiers, out.nullifiers, TieredParseError::NullifiersTruncated)) return *e;
  // A tier 1 buffer of 102 bytes ends exactly here, with pos at 102, and data[pos] would read past
  // its end.
  if (remaining() < 1) return TieredParseError::CommitmentsTruncated;
  if (data[pos] != slots->commitments) return TieredParseError::CommitmentCountMismatch;
  ++pos;
  if (auto e = read_list(slots->commitments, out.commitments, TieredParseError::CommitmentsTruncated)) return *e;
  // Only a lower bound: further bytes after the flags are accepted and not kept.
  if (remaining() < 16) return TieredParseError::FeeOrFlagsMissing;
  out.fee = get_u64_le(data + pos);
  out.flags = get_u64_le(data + pos + 8);
  return out;
}

Hash32 TieredPublicInputs::statement_hash() const {
  TaggedHasher h(tags::kTieredTxStatement);
  const std::uint8_t tier_byte[1] = {tier};
  h.bytes(tier_byte).bytes(anchor);
  // The counts need no place in the hash of a parsed value, since the tier byte hashed above
  // already fixes both list lengths.
  for (const Hash32& n : nullifiers) h.bytes(n);
  for (const Hash32& c : commitments) h.bytes(c);
  h.u64(fee).u64(flags);
  return h.finish();
}

}  // namespace vantorel
