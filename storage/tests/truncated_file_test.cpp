// A chain file cut short (a failed copy, a restore onto a full disk) is refused when it is opened,
// with a Db error that says so, instead of killing the process when a missing page is read.
#include <gtest/gtest.h>
#include <lmdb.h>

#include <string>

#include "storage/chain_store.hpp"
#include "storage/tests/store_test_util.hpp"

namespace vantorel {
namespace {

using testing::TempDir;

class TruncatedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    blocks_ = testing::write_chain(original_, 24, 40);
    size_ = std::filesystem::file_size(original_);
  }

  // Opens a copy of the chain file resized to `size` bytes.
  StoreResult<ChainStore> open_resized(std::uintmax_t size) {
    const auto copy = dir_.file("copy_" + std::to_string(size) + ".mdb");
    testing::resized_copy(original_, copy, size);
    return ChainStore::open(copy);
  }

  void expect_whole_chain(const ChainStore& store) {
    EXPECT_EQ(store.read_tip().value()->height, blocks_.size());
    for (const Block& b : blocks_) {
      auto stored = store.read_block(b.header.height);
      ASSERT_TRUE(stored.ok() && stored.value()) << b.header.height;
      EXPECT_EQ(*stored.value(), b);
    }
  }

  TempDir dir_;
  std::filesystem::path original_ = dir_.file();
  std::vector<Block> blocks_;
  std::uintmax_t size_ = 0;
};

TEST_F(TruncatedFile, ShorterThanItsLastCommitIsRefusedAtOpen) {
  // The premise: a file written by the store ends with the last page its last commit uses.
  ASSERT_GT(size_, 24u * 150'000);
  ASSERT_EQ(size_ % 4096, 0u);
  const std::string pages_used = std::to_string(size_ / 4096) + " pages of 4096 bytes";

  // Within the second meta page, two pages (only the meta pages left), half, and cuts in the
  // last quarter, on and off page boundaries, down to one byte short.
  const std::uintmax_t cuts[] = {8191,           8192,           size_ / 2,        size_ * 3 / 4,
                                 size_ * 4 / 5,  size_ * 9 / 10, size_ * 95 / 100 + 1, size_ * 99 / 100,
                                 size_ - 4096,   size_ - 1};
  for (const std::uintmax_t cut : cuts) {
    auto opened = open_resized(cut);
    ASSERT_FALSE(opened.ok()) << cut;
    const StoreError& e = opened.error();
    EXPECT_EQ(e.kind(), StoreError::Kind::Db) << cut;
    EXPECT_EQ(e.lmdb_code(), 0) << cut;
    EXPECT_TRUE(e.fmt_display().starts_with("Database error: database file is truncated: it holds " +
                                            std::to_string(cut) + " bytes, but its last commit (transaction "))
        << e.fmt_display();
    EXPECT_TRUE(e.fmt_display().ends_with(pages_used)) << e.fmt_display();
    EXPECT_TRUE(e.fmt_debug().starts_with("Db(DbFailure { code: 0, message: \"database file is truncated: "))
        << e.fmt_debug();
  }
}

TEST_F(TruncatedFile, LessThanTheMetaPagesIsNotAChainFile) {
  // LMDB refuses these itself: the second meta page is missing.
  for (const std::uintmax_t cut : {std::uintmax_t{100}, std::uintmax_t{4096}}) {
    auto opened = open_resized(cut);
    ASSERT_FALSE(opened.ok()) << cut;
    EXPECT_EQ(opened.error().kind(), StoreError::Kind::Db);
    EXPECT_EQ(opened.error().lmdb_code(), MDB_INVALID) << cut;
  }
}

TEST_F(TruncatedFile, WholeOrLongerFileOpensWithEveryBlock) {
  for (const std::uintmax_t size : {size_, size_ + 1, size_ + 3 * 4096}) {
    auto opened = open_resized(size);
    ASSERT_TRUE(opened.ok()) << size << ": " << opened.error().fmt_debug();
    expect_whole_chain(opened.value());
    // And it still takes blocks.
    EXPECT_TRUE(opened.value().apply_block(testing::numbered_block(blocks_.size() + 1, 0, 2)).ok());
  }
}

TEST_F(TruncatedFile, EveryCommitLeavesTheFileWhole) {
  // Replacing blocks (old pages freed and reused) and growing the chain, reopening after each
  // commit as another process would: never refused.
  const auto file = dir_.file("busy.mdb");
  for (std::uint64_t round = 1; round <= 12; ++round) {
    {
      const ChainStore store = testing::open_ok(file);
      testing::apply_ok(store, testing::numbered_block(round % 5 + 1, round * 100, round % 4 == 0 ? 0 : 30));
    }
    auto reopened = ChainStore::open(file);
    ASSERT_TRUE(reopened.ok()) << round << ": " << reopened.error().fmt_debug();
  }
}

}  // namespace
}  // namespace vantorel
