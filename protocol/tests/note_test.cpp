/*
 * Checks how a note's commitment and nullifier are hashed, and that a note's memory is zeroed when
 * it is wiped, destroyed or moved from. Expected hashes are assembled from literal tags and plain
 * BLAKE3, so an error in the library's own tagging cannot cancel itself out. Fixed answers then
 * pin the complete results.
 */
#include "protocol/note.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "protocol/hex.hpp"
#include "protocol/tagged_hash.hpp"

namespace vantorel {
namespace {

Hash32 filled(std::uint8_t v) {
  Hash32 h;
  h.fill(v);
  return h;
}

// BLAKE3 of the literal tag bytes followed by the fields, assembled by hand.
Hash32 hash_of(std::string_view tag, std::initializer_list<ByteView> parts) {
  // The tag goes in without a terminator or length prefix, directly followed by the fields in the
  // order given.
  Bytes input(tag.begin(), tag.end());
  for (ByteView p : parts) input.insert(input.end(), p.begin(), p.end());
  return blake3_plain(input);
}

bool all_zero(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
}

TEST(NoteCommitment, IsTaggedHashOfOwnerValueLeBlinding) {
  const Note note(filled(0x11), 0x0102030405060708ULL, filled(0x22));
  // All eight bytes of the value differ, so a wrong byte order cannot go unnoticed: the lowest
  // byte, 8, comes first.
  const std::uint8_t value_le[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(note.commitment(), hash_of("TLVN_NOTE_COMMITMENT_V1", {note.owner, value_le, note.blinding}));
}

TEST(NoteCommitment, EveryFieldChangesIt) {
  const Note base(filled(1), 500, filled(2));
  const Hash32 c = base.commitment();
  EXPECT_NE(Note(filled(3), 500, filled(2)).commitment(), c);
  EXPECT_NE(Note(filled(1), 501, filled(2)).commitment(), c);
  EXPECT_NE(Note(filled(1), 500, filled(3)).commitment(), c);
  // The control case: a separately built note with equal fields gives the same commitment, so the
  // differences above come from the changed field.
  EXPECT_EQ(Note(filled(1), 500, filled(2)).commitment(), c);
}

TEST(DeriveNullifier, IsTaggedHashOfSecretThenCommitment) {
  const Hash32 secret = filled(0x33), commitment = filled(0x44);
  EXPECT_EQ(derive_nullifier(secret, commitment), hash_of("TLVN_NOTE_NULLIFIER_V1", {secret, commitment}));
  // Both arguments have the same type, so swapping them would compile; the result has to differ.
  EXPECT_NE(derive_nullifier(secret, commitment), derive_nullifier(commitment, secret));
}

TEST(NoteWipe, ZeroesEveryField) {
  Note note(filled(0xAB), std::numeric_limits<std::uint64_t>::max(), filled(0xCD));
  note.wipe();
  EXPECT_EQ(note.owner, Hash32{});
  EXPECT_EQ(note.value, 0u);
  EXPECT_EQ(note.blinding, Hash32{});
}

TEST(NoteWipe, DestructionLeavesZerosInItsMemory) {
  // The note is built in a local buffer so that its bytes can still be read after the destructor
  // has run. The buffer must be aligned for Note, and the destructor has to be called by hand.
  alignas(Note) unsigned char storage[sizeof(Note)];
  auto* note = new (storage) Note(filled(0xAB), 0xFFFFFFFFFFFFFFFFULL, filled(0xCD));
  // Shows that the bytes were set beforehand; otherwise the later zero check could pass without
  // any wiping.
  ASSERT_FALSE(all_zero(storage, sizeof storage));
  note->~Note();
  EXPECT_TRUE(all_zero(storage, sizeof storage));
}

TEST(NoteMove, ConstructionAndAssignmentZeroTheSource) {
  const Note expected(filled(0x5A), 77, filled(0xA5));

  // Moves from a copy, so the expected note stays intact for the comparison.
  Note source = expected;
  const Note moved(std::move(source));
  EXPECT_EQ(moved.commitment(), expected.commitment());
  EXPECT_TRUE(all_zero(&source.owner, sizeof source.owner));
  EXPECT_EQ(source.value, 0u);
  EXPECT_TRUE(all_zero(&source.blinding, sizeof source.blinding));

  Note source2 = expected;
  // Starts with other contents, so the commitment check proves that the assignment replaced them.
  Note target(filled(9), 9, filled(9));
  target = std::move(source2);
  EXPECT_EQ(target.commitment(), expected.commitment());
  EXPECT_EQ(source2.owner, Hash32{});
  EXPECT_EQ(source2.value, 0u);
  EXPECT_EQ(source2.blinding, Hash32{});
}

// Fixed values computed by an independent BLAKE3.
TEST(NoteHashes, KnownAnswers) {
  const Note note(filled(0x11), 0x0102030405060708ULL, filled(0x22));
  EXPECT_EQ(hex::encode(note.commitment()), "eded20ab6a252c94f42a05fd34e7fdf8f70baa92d88180c2ca069b9ee3e2340b");
  EXPECT_EQ(hex::encode(derive_nullifier(filled(0x33), filled(0x44))),
            "8d88d45f90948ce392f249250d363ae5015f8e68d66b4bb5ec4d3b2ff7266043");
}

}  // namespace
}  // namespace vantorel
