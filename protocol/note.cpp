#include "protocol/note.hpp"

#include <sodium.h>

#include "protocol/tagged_hash.hpp"

namespace vantorel {

Note::Note(const AccountAddress& owner_in, std::uint64_t value_in, const Hash32& blinding_in) noexcept
    : owner(owner_in), value(value_in), blinding(blinding_in) {}

// std::array and integers "move" by copying, so the source is zeroed by hand: a moved-from note
// holds no secret.
Note::Note(Note&& other) noexcept : owner(other.owner), value(other.value), blinding(other.blinding) {
  other.wipe();
}

Note& Note::operator=(Note&& other) noexcept {
  if (this != &other) {
    owner = other.owner;
    value = other.value;
    blinding = other.blinding;
    other.wipe();
  }
  return *this;
}

Note::~Note() { wipe(); }

void Note::wipe() noexcept {
  sodium_memzero(owner.data(), owner.size());
  sodium_memzero(&value, sizeof value);
  sodium_memzero(blinding.data(), blinding.size());
}

Hash32 Note::commitment() const {
  TaggedHasher h(tags::kNoteCommitment);
  auto value_le = u64_le(value);
  h.bytes(owner).bytes(value_le).bytes(blinding);
  const Hash32 out = h.finish();
  // The hasher's buffer and the encoded value hold secret bytes too.
  sodium_memzero(&h, sizeof h);
  sodium_memzero(value_le.data(), value_le.size());
  return out;
}

Hash32 derive_nullifier(const Hash32& spending_secret, const Hash32& note_commitment) {
  TaggedHasher h(tags::kNoteNullifier);
  h.bytes(spending_secret).bytes(note_commitment);
  const Hash32 out = h.finish();
  sodium_memzero(&h, sizeof h);
  return out;
}

}  // namespace vantorel
