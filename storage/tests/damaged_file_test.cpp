// A chain file damaged in the middle (a bad disk, a bad copy): a damaged page is refused when the
// file is opened, with a Db error naming what is wrong; an altered stored block is reported when
// it is read. Nothing ends the process. The cases damage a small real store's copy that holds
// only pages in use, so that every page the test picks is one the store would read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "storage/tests/store_test_util.hpp"

namespace vantorel::testing {
namespace {

// Builds one chain for the whole suite and keeps its compacted file in memory as bytes. Each case
// damages a fresh copy of those bytes, writes it out and opens it, so no case sees the damage of
// another.
class DamagedFile : public ::testing::Test {
 protected:
  // The directory comes first because both files are written into it. write_chain returns the
  // blocks it stored, which later serve as the reference for what a read must give back.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    blocks_ = new std::vector<Block>(write_chain(dir_->file("chain.mdb"), 8, 120));
    compact_copy(dir_->file("chain.mdb"), dir_->file("compact.mdb"));
    image_ = new Bytes(file_bytes(dir_->file("compact.mdb")));
  }
  static void TearDownTestSuite() {
    delete image_;
    delete blocks_;
    delete dir_;
  }

  // Gives a byte offset, not a page number. It is looked up in the undamaged image and stays valid
  // for a copy, as long as the copy keeps the same layout.
  static std::size_t page_of_kind(std::uint16_t kind, std::size_t n = 0) { return testing::page_of_kind(*image_, kind, n); }
  // Heights begin at 1 and the vector at 0, so height 3 is element 2. Height 0 must not be passed.
  static std::size_t block_page(std::uint64_t height) { return stored_block_page(*image_, (*blocks_)[height - 1]); }

  // Opens a copy of the store damaged by `damage`; when it opens, reads everything a node or
  // wallet reads, counting the blocks that read back as stored.
  struct Outcome {
    std::optional<StoreError> open_error;
    std::vector<std::uint64_t> unreadable_heights;
    std::size_t good_blocks = 0;
  };
  static Outcome open_damaged(const std::function<void(Bytes&)>& damage) {
    Bytes bytes = *image_;
    damage(bytes);
    const auto copy = dir_->file("damaged.mdb");
    // The same path is used again for each case, so the lock file of the previous one is removed
    // before new content goes in.
    std::filesystem::remove(copy.string() + "-lock");
    put_file_bytes(copy, bytes);
    Outcome out;
    auto opened = ChainStore::open(copy);
    if (!opened.ok()) {
      out.open_error = opened.error();
      return out;
    }
    const ChainStore& store = opened.value();
    (void)store.read_tip();
    (void)store.read_state_root();
    (void)store.read_note_count();
    for (const Block& b : *blocks_) {
      auto stored = store.read_block(b.header.height);
      // A block that is absent or differs from the original without an error goes into neither
      // result. A test notices it because good_blocks then falls short of the number of blocks.
      if (!stored.ok()) out.unreadable_heights.push_back(b.header.height);
      else if (stored.value() && *stored.value() == b) ++out.good_blocks;
    }
    // The callback keeps returning true, so the walk covers all stored leaves. What it returns is
    // ignored: the point is that reading ends normally.
    if (auto txn = store.begin_read(); txn.ok()) {
      (void)store.open_merkle_nodes(txn.value()).walk_leaves(0, ~std::uint64_t{0}, [](std::uint64_t, const Hash32*) {
        return true;
      });
    }
    return out;
  }

  static TempDir* dir_;
  static std::vector<Block>* blocks_;
  static Bytes* image_;
};

TempDir* DamagedFile::dir_ = nullptr;
std::vector<Block>* DamagedFile::blocks_ = nullptr;
Bytes* DamagedFile::image_ = nullptr;

// The control case: it shows that a refusal in the tests below comes from the damage and not from
// copying or compacting the file.
TEST_F(DamagedFile, UndamagedCopyOpensWithEveryBlock) {
  const Outcome out = open_damaged([](Bytes&) {});
  ASSERT_FALSE(out.open_error) << out.open_error->fmt_debug();
  EXPECT_EQ(out.good_blocks, blocks_->size());
}

TEST_F(DamagedFile, DamagedPageIsRefusedAtOpenWithWhatIsWrong) {
  // A fixed seed gives the same bytes on every run. The cases draw from one generator in turn, so
  // adding or moving a random case changes the bytes of those after it.
  std::mt19937_64 rng(23);
  auto random_bytes = [&](Bytes& b, std::size_t at, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(rng());
  };
  // The offsets follow LMDB's page layout: flags at 10, lower bound at 12, upper bound at 14, node
  // offsets from 16. An overflow page has its page count at 12 instead. The lower bound grows by 2
  // for each key, so adding or taking 2 changes the key count by one. In a branch node, bytes 2
  // and 3 are the middle part of the child's page number, so 0x7FFF there points to page
  // 0x7FFF0000 or beyond.
  const struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* says;  // part of the error text
  } cases[] = {
      {"a leaf page of random bytes", [&](Bytes& b) { random_bytes(b, page_of_kind(kLeafPage, 3), kLmdbPage); }, "carries the number"},
      {"a branch page of random bytes", [&](Bytes& b) { random_bytes(b, page_of_kind(kBranchPage), kLmdbPage); }, "carries the number"},
      {"64 random bytes at a leaf page's head", [&](Bytes& b) { random_bytes(b, page_of_kind(kLeafPage, 7), 64); }, "carries the number"},
      {"a branch page's header zeroed", [&](Bytes& b) { std::memset(b.data() + page_of_kind(kBranchPage), 0, 16); }, "carries the number 0"},
      {"a leaf page marked as a branch", [&](Bytes& b) { set_u16(b, page_of_kind(kLeafPage, 5) + 10, kBranchPage); }, "is not a leaf page (flags 0x0001)"},
      {"a branch page's lower bound past its upper one",
       [&](Bytes& b) { const std::size_t p = page_of_kind(kBranchPage); set_u16(b, p + 12, u16_at(b, p + 14) + 2); },
       "that do not fit the page"},
      {"a branch page counting one key fewer",
       [&](Bytes& b) { const std::size_t p = page_of_kind(kBranchPage); set_u16(b, p + 12, u16_at(b, p + 12) - 2); },
       "but is recorded with"},
      {"a branch page counting a key more than it holds",
       [&](Bytes& b) { const std::size_t p = page_of_kind(kBranchPage); set_u16(b, p + 12, u16_at(b, p + 12) + 2); },
       "outside its node area"},
      {"a branch node pointing past the file",
       [&](Bytes& b) { const std::size_t p = page_of_kind(kBranchPage); set_u16(b, p + u16_at(b, p + 16) + 2, 0x7FFF); },
       "outside the file's"},
      {"a leaf node's key size past the page's end",
       [&](Bytes& b) { const std::size_t p = page_of_kind(kLeafPage, 2); set_u16(b, p + u16_at(b, p + 16) + 6, 0xFFF0); },
       "has a key running past the page's end"},
      {"an overflow run longer than the file",
       [&](Bytes& b) { const std::size_t p = block_page(3); set_u16(b, p + 12, 0xFFFF); },
       "past the file's"},
      {"an overflow run too short for its value",
       [&](Bytes& b) { const std::size_t p = block_page(3); set_u16(b, p + 12, 2); },
       "too few for its"},
      {"an overflow run's head marked as a leaf", [&](Bytes& b) { set_u16(b, block_page(5) + 10, kLeafPage); },
       "is not marked as an overflow page"},
      {"a meta page's page size", [&](Bytes& b) { set_u16(b, 16 + 24, 512); }, "gives a page size of 512 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = open_damaged(c.damage);
    ASSERT_TRUE(out.open_error) << "opened; blocks read back as stored: " << out.good_blocks;
    EXPECT_EQ(out.open_error->kind(), StoreError::Kind::Db);
    // Code 0 means that no LMDB error is behind the refusal; the reason is in the text alone.
    EXPECT_EQ(out.open_error->lmdb_code(), 0);
    EXPECT_TRUE(out.open_error->fmt_display().starts_with("Database error: database file is damaged: "))
        << out.open_error->fmt_display();
    EXPECT_NE(out.open_error->fmt_display().find(c.says), std::string::npos) << out.open_error->fmt_display();
  }
}

TEST_F(DamagedFile, AlteredStoredBlockIsReportedWhenRead) {
  // One byte of block 4 as stored (the file's structure intact), and what the read says of it.
  constexpr std::size_t kRecord7 = 132 + 112 * 7;  // anchor, nullifier, output commitment, fee, flags
  const std::string header = "its header hash is not indexed under this height";
  const struct Case {
    // Record 7 starts at 132 + 784 = 916. Its nullifier follows a 32-byte anchor, at 948, and the
    // last byte of its output commitment is at 1011.
    std::size_t at;  // offset in the block's wire form
    std::string part;
  } cases[] = {
      {0, header},   {32, header},  {40, header},  {48, header},
      {80, header},  {84, header},  {116, header}, {127, header},
      {kRecord7 + 32, "the nullifier of record 7 differs"},
      {kRecord7 + 64 + 31, "the output commitment of record 7 differs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    Bytes bytes = *image_;
    // The 16 skips the overflow page's header, after which the stored block begins. Flipping one
    // bit with xor changes the byte whatever its value was.
    bytes[block_page(4) + 16 + c.at] ^= 0x01;
    const auto copy = dir_->file("altered.mdb");
    put_file_bytes(copy, bytes);
    {
      const ChainStore store = open_ok(copy);
      const auto read = store.read_block(4);
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().kind(), StoreError::Kind::Codec);
      EXPECT_EQ(read.error().fmt_display(),
                "Storage codec error: stored block at height 4 does not match what its commit recorded: " + c.part);
    }
    std::filesystem::remove(copy);
    // The already altered bytes replace the whole image, so the same damage now goes through the
    // full set of reads. The file must open, since its pages are intact, and block 4 alone must
    // fail.
    const Outcome out = open_damaged([&](Bytes& b) { b = bytes; });
    ASSERT_FALSE(out.open_error) << out.open_error->fmt_debug();
    EXPECT_EQ(out.unreadable_heights, std::vector<std::uint64_t>{4});
    EXPECT_EQ(out.good_blocks, blocks_->size() - 1);
  }
}

}  // namespace
}  // namespace vantorel::testing
