/*
 * Checks how StoreError values print and answer their accessors, and how StoreResult tells success
 * from failure. LMDB return codes are first turned into a DbFailure, which a StoreError then wraps
 * under a kind. The display form puts a sentence prefix for that kind before the message, while
 * the debug form shows the nested structure with its numeric code. Everything runs on values in
 * memory, so no database is opened.
 */
#include "storage/store_error.hpp"

#include <gtest/gtest.h>
#include <lmdb.h>

#include <cerrno>

namespace vantorel {
namespace {

TEST(StoreError, DisplayAndDebugForms) {
  // LMDB calls return both their own negative codes and plain errno values, so from_lmdb is
  // checked with one of each. The asserts stop the test here on a wrong message, before the table
  // below builds on both values.
  const DbFailure map_full = DbFailure::from_lmdb(MDB_MAP_FULL);
  ASSERT_EQ(map_full.message, "MDB_MAP_FULL: Environment mapsize limit reached");
  const DbFailure no_file = DbFailure::from_lmdb(ENOENT);
  ASSERT_EQ(no_file.message, "No such file or directory");

  struct Case {
    StoreError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {StoreError::db(no_file), "Database error: No such file or directory",
       "Db(DbFailure { code: 2, message: \"No such file or directory\" })"},
      {StoreError::storage(map_full), "Storage error: MDB_MAP_FULL: Environment mapsize limit reached",
       "Storage(DbFailure { code: -30792, message: \"MDB_MAP_FULL: Environment mapsize limit reached\" })"},
      {StoreError::lmdb(StoreError::Kind::Tx, MDB_READERS_FULL),
       "Database transaction error: MDB_READERS_FULL: Environment maxreaders limit reached",
       "Tx(DbFailure { code: -30790, message: \"MDB_READERS_FULL: Environment maxreaders limit reached\" })"},
      {StoreError::lmdb(StoreError::Kind::Table, MDB_DBS_FULL),
       "Database table error: MDB_DBS_FULL: Environment maxdbs limit reached",
       "Table(DbFailure { code: -30791, message: \"MDB_DBS_FULL: Environment maxdbs limit reached\" })"},
      {StoreError::lmdb(StoreError::Kind::Commit, EIO), "Database commit error: Input/output error",
       "Commit(DbFailure { code: 5, message: \"Input/output error\" })"},
      {StoreError::codec("Unexpected EOF while parsing public inputs"),
       "Storage codec error: Unexpected EOF while parsing public inputs",
       "Codec(\"Unexpected EOF while parsing public inputs\")"},
      {StoreError::codec("say \"hi\"\\\n\t\x01"), "Storage codec error: say \"hi\"\\\n\t\x01",
       "Codec(\"say \\\"hi\\\"\\\\\\n\\t\\u{1}\")"},
      {StoreError::double_spend(12), "Double spend detected: Nullifier already spent at height 12", "DoubleSpend(12)"},
      {StoreError::double_spend(18446744073709551615ULL),
       "Double spend detected: Nullifier already spent at height 18446744073709551615",
       "DoubleSpend(18446744073709551615)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.fmt_display(), c.display);
    EXPECT_EQ(c.error.fmt_debug(), c.debug);
  }
}

TEST(StoreError, PayloadAccessors) {
  const StoreError spent = StoreError::double_spend(7);
  EXPECT_EQ(spent.kind(), StoreError::Kind::DoubleSpend);
  EXPECT_EQ(spent.double_spend_height(), 7u);
  // A double spend has no database failure behind it, so the pointer is null and the code is 0,
  // which is also LMDB's success value.
  EXPECT_EQ(spent.db_failure(), nullptr);
  EXPECT_EQ(spent.lmdb_code(), 0);
  const StoreError full = StoreError::lmdb(StoreError::Kind::Storage, MDB_MAP_FULL);
  EXPECT_EQ(full.lmdb_code(), MDB_MAP_FULL);
  EXPECT_EQ(StoreError::codec("x").codec_text(), "x");
}

TEST(StoreResult, HoldsValueOrError) {
  // A held false is still a success: ok() reports whether a value is present, not whether that
  // value is true.
  StoreResult<bool> spent_false(false);
  ASSERT_TRUE(spent_false.ok());
  EXPECT_FALSE(spent_false.value());
  StoreResult<bool> failed(StoreError::double_spend(1));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), StoreError::Kind::DoubleSpend);
  // With no value to carry, a default-constructed result stands for success.
  StoreResult<void> done;
  EXPECT_TRUE(done.ok());
  StoreResult<void> not_done(StoreError::codec("c"));
  EXPECT_FALSE(not_done.ok());
}

}  // namespace
}  // namespace vantorel
