/*
 * Pins the stored byte layout of the undo record from both sides. One test encodes a record and
 * compares slices of its hex text at fixed offsets; the other encodes a record, reads its head
 * back and then damages copies that must be refused. A change in field order, width or byte order
 * fails here.
 */
#include "storage/undo_record.hpp"

#include <gtest/gtest.h>

#include "protocol/hex.hpp"

namespace vantorel {
namespace {

// A different fill byte for each hash makes swapped fields visible in the encoded bytes.
Hash32 filled(std::uint8_t b) {
  Hash32 h;
  h.fill(b);
  return h;
}

TEST(UndoRecord, ByteForm) {
  UndoRecord u;
  // Two unequal low bytes expose the byte order: 0x0102 must be stored as 02 01 followed by six
  // zero bytes.
  u.height = 0x0102;
  u.block_hash = filled(0xBB);
  u.prev_tip_height = 0x0101;
  u.prev_tip_hash = filled(0xCC);
  u.prev_state_root = filled(0xDD);
  u.prev_note_count = 5;
  u.nullifiers = {filled(0x11), filled(0x22)};
  u.first_leaf_index = 5;
  u.leaves_added = 2;
  // One node with a prior value and one without cover both entry sizes, 41 and 9 bytes.
  u.prior_nodes = {PriorNode{0x0100000000000002ULL, filled(0xEE)}, PriorNode{7, std::nullopt}};

  const Bytes b = u.to_bytes();
  // The fixed 148 bytes, two 32-byte nullifiers and the two node entries give 262 bytes.
  ASSERT_EQ(b.size(), 148u + 64 + 41 + 9);
  ASSERT_EQ(u.encoded_size(), b.size());
  const std::string hex = hex::encode(b);
  // Offsets and lengths are in bytes, and each byte is two hex digits, so byte 12 starts at
  // character 24.
  auto at = [&hex](std::size_t offset, std::size_t len) { return hex.substr(2 * offset, 2 * len); };
  auto rep = [](const char* byte, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += byte;
    return s;
  };
  EXPECT_EQ(at(0, 4), "5652554e");  // "VRUN"
  EXPECT_EQ(at(4, 8), "0201000000000000");
  EXPECT_EQ(at(12, 32), rep("bb", 32));
  EXPECT_EQ(at(44, 8), "0101000000000000");
  EXPECT_EQ(at(52, 32), rep("cc", 32));
  EXPECT_EQ(at(84, 32), rep("dd", 32));
  EXPECT_EQ(at(116, 8), "0500000000000000");
  EXPECT_EQ(at(124, 4), "02000000");
  EXPECT_EQ(at(128, 32), rep("11", 32));
  EXPECT_EQ(at(160, 32), rep("22", 32));
  EXPECT_EQ(at(192, 8), "0500000000000000");
  EXPECT_EQ(at(200, 8), "0200000000000000");
  EXPECT_EQ(at(208, 4), "02000000");
  EXPECT_EQ(at(212, 8), "0200000000000001");  // node key, little-endian
  EXPECT_EQ(at(220, 1), "01");
  EXPECT_EQ(at(221, 32), rep("ee", 32));
  EXPECT_EQ(at(253, 8), "0700000000000000");
  // The last byte of the 262: an absent value leaves only its zero flag, with no padding after it.
  EXPECT_EQ(at(261, 1), "00");
}

TEST(UndoRecord, HeadReadBackAndRefused) {
  UndoRecord u;
  u.height = 9;
  u.block_hash = filled(0xBB);
  u.nullifiers = {filled(0x11), filled(0x22), filled(0x33)};
  u.first_leaf_index = 40;
  u.leaves_added = 3;
  u.prior_nodes = {PriorNode{7, std::nullopt}};
  const Bytes b = u.to_bytes();

  const auto head = UndoRecord::read_head(b);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->height, 9u);
  EXPECT_EQ(head->block_hash, filled(0xBB));
  // Three nullifiers of 32 bytes make the 96 bytes that start at offset 128.
  EXPECT_EQ(Bytes(head->nullifiers.begin(), head->nullifiers.end()), Bytes(b.begin() + 128, b.begin() + 128 + 96));
  EXPECT_EQ(head->first_leaf_index, 40u);
  EXPECT_EQ(head->leaves_added, 3u);

  // No magic; too short for the fixed fields; a nullifier count the bytes cannot hold.
  Bytes no_magic = b;
  no_magic[0] = 'X';
  Bytes too_many = b;
  // Changes the low byte of the count from 3 to 255, which would need 8160 bytes of nullifiers in
  // a record of only 253.
  too_many[124] = 0xFF;
  for (const Bytes& bad : {no_magic, Bytes(b.begin(), b.begin() + 147), too_many}) {
    EXPECT_FALSE(UndoRecord::read_head(bad)) << bad.size();
  }
}

}  // namespace
}  // namespace vantorel
