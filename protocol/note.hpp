#pragma once
// A note: an amount owned by an account, known on the chain only by its commitment. Every field is
// secret: a Note zeroes itself when destroyed, and a move zeroes the note it was moved from.
#include <cstdint>

#include "protocol/bytes.hpp"
#include "protocol/keys.hpp"

namespace vantorel {

struct Note {
  AccountAddress owner{};
  std::uint64_t value = 0;
  Hash32 blinding{};

  Note() = default;
  Note(const AccountAddress& owner_in, std::uint64_t value_in, const Hash32& blinding_in) noexcept;
  Note(const Note&) = default;
  Note& operator=(const Note&) = default;
  Note(Note&& other) noexcept;
  Note& operator=(Note&& other) noexcept;
  ~Note();

  // tagged_hash("TLVN_NOTE_COMMITMENT_V1", owner, value as u64 LE, blinding).
  Hash32 commitment() const;

  // Zeroes owner, then value, then blinding, with writes the compiler may not remove.
  void wipe() noexcept;
};

// tagged_hash("TLVN_NOTE_NULLIFIER_V1", spending secret, commitment of the spent note).
Hash32 derive_nullifier(const Hash32& spending_secret, const Hash32& note_commitment);

}  // namespace vantorel
