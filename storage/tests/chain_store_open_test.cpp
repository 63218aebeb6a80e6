// Opening, seeding and the metadata reads of the chain store.
#include <gtest/gtest.h>
#include <lmdb.h>

#include <fstream>
#include <functional>

#include "storage/chain_store.hpp"
#include "storage/tests/store_test_util.hpp"

namespace vantorel {
namespace {

using testing::apply_ok;
using testing::open_ok;
using testing::TempDir;
using testing::u64_bytes;


TEST(ChainStoreOpen, DefaultFileName) { EXPECT_EQ(kDefaultChainFileName, "vantorel_node.mdb"); }

// The seed is checked through a raw dump of the closed file, so the test sees the stored bytes
// themselves and not what the store's own readers make of them.
TEST(ChainStoreOpen, NewFileHoldsSevenTablesAndTheSeed) {
  TempDir dir;
  const auto file = dir.file();
  {
    // The inner scope ends the store before the file is read again by other means.
    const ChainStore store = open_ok(file);
    EXPECT_EQ(store.empty_subtree_hashes(), merkle_zero_hashes());
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_TRUE(std::filesystem::exists(file.string() + "-lock"));

  const auto dump = testing::raw_dump_ordered(file);
  // LMDB keeps the names of its tables as keys in byte order, so the dump lists them sorted. The
  // declared names must be sorted too before the two lists can be compared.
  std::vector<std::string> expected(kTableNames.begin(), kTableNames.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dump.tables, expected);
  for (const auto& [name, entries] : dump.entries) {
    if (name != "chain_metadata") {
      EXPECT_TRUE(entries.empty()) << name;
    }
  }
  const Hash32 empty_root = merkle_zero_hashes()[MERKLE_DEPTH];
  // The entries stand in key order, "note_count" before "state_root", because the comparison is of
  // ordered lists. The count is eight zero bytes and the root is that of a tree with no leaves.
  // Neither "tip_height" nor "tip_hash" is seeded, which is how a new store comes to have no tip.
  const std::vector<std::pair<Bytes, Bytes>> seed = {
      {Bytes{'n', 'o', 't', 'e', '_', 'c', 'o', 'u', 'n', 't'}, Bytes(8, 0)},
      {Bytes{'s', 't', 'a', 't', 'e', '_', 'r', 'o', 'o', 't'}, Bytes(empty_root.begin(), empty_root.end())},
  };
  EXPECT_EQ(dump.entries.at("chain_metadata"), seed);
}

TEST(ChainStoreOpen, PagesAreFourKibibytes) {
  TempDir dir;
  { open_ok(dir.file()); }
  // The file is opened with plain LMDB calls, after the temporary store above has gone. For an
  // existing file LMDB takes the page size from the file's meta page, so the figure below is the
  // one the store wrote and not a default of this environment.
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  ASSERT_EQ(mdb_env_open(env, dir.file().c_str(), MDB_NOSUBDIR | MDB_RDONLY, 0644), 0);
  MDB_stat st{};
  ASSERT_EQ(mdb_env_stat(env, &st), 0);
  EXPECT_EQ(st.ms_psize, 4096u);
  mdb_env_close(env);
}

TEST(ChainStoreOpen, NewStoreReads) {
  TempDir dir;
  const ChainStore store = open_ok(dir.file());
  auto tip = store.read_tip();
  ASSERT_TRUE(tip.ok());
  EXPECT_FALSE(tip.value().has_value());
  auto root = store.read_state_root();
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root.value(), merkle_zero_hashes()[MERKLE_DEPTH]);
  auto count = store.read_note_count();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(count.value(), 0u);
  // A lookup in an empty table is a successful read with the answer false, not an error.
  auto spent = store.is_nullifier_spent(testing::test_hash("n", 1));
  ASSERT_TRUE(spent.ok());
  EXPECT_FALSE(spent.value());
}

// Open decides whether to seed by looking for "state_root". That key is still here, so the deleted
// "note_count" must stay deleted. An open that filled in each absent key on its own would fail the
// dump comparison at the end.
TEST(ChainStoreOpen, ReopeningChangesNothingEvenWithoutNoteCount) {
  TempDir dir;
  const auto file = dir.file();
  { open_ok(file); }
  testing::raw_edit(file, [](MDB_txn* txn, const auto& dbi) {
    testing::raw_del(txn, dbi(Table::ChainMetadata), testing::text_key("note_count"));
  });
  // Taken after the deletion, so the comparison covers just what the second open and the read do
  // to the file.
  const auto before = testing::raw_dump(file);
  const auto size_before = std::filesystem::file_size(file);
  {
    const ChainStore store = open_ok(file);
    auto count = store.read_note_count();
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(count.value(), 0u);  // absent reads as 0
  }
  EXPECT_EQ(testing::raw_dump(file), before);
  EXPECT_EQ(std::filesystem::file_size(file), size_before);
}

TEST(ChainStoreOpen, KeepsAnExistingChain) {
  TempDir dir;
  const auto file = dir.file();
  // One block at height 1 with 3 records: after the reopen the tip must be height 1 with this
  // block's hash, the note count 3, and the block equal in every compared field.
  const Block block = testing::numbered_block(1, 0, 3);
  {
    const ChainStore store = open_ok(file);
    ASSERT_TRUE(store.apply_block(block).ok());
  }
  const ChainStore store = open_ok(file);
  auto tip = store.read_tip();
  ASSERT_TRUE(tip.ok() && tip.value().has_value());
  EXPECT_EQ(*tip.value(), (ChainTip{1, block.header.hash()}));
  EXPECT_EQ(store.read_note_count().value(), 3u);
  auto stored = store.read_block(1);
  ASSERT_TRUE(stored.ok() && stored.value().has_value());
  EXPECT_EQ(*stored.value(), block);
}

TEST(ChainStoreOpen, UnusablePathsAreDbErrors) {
  TempDir dir;
  struct Case {
    std::filesystem::path path;
    // An errno value here, not one of LMDB's own negative codes. The store passes it on unchanged
    // through lmdb_code(), and mdb_strerror turns both sorts into text, so one expected message
    // serves for both cases.
    int code;
  };
  const Case cases[] = {
      {dir.path(), EISDIR},                           // a directory
      {dir.path() / "missing" / "chain.mdb", ENOENT},  // a missing parent directory
  };
  for (const Case& c : cases) {
    auto store = ChainStore::open(c.path);
    ASSERT_FALSE(store.ok()) << c.path;
    EXPECT_EQ(store.error().kind(), StoreError::Kind::Db);
    EXPECT_EQ(store.error().lmdb_code(), c.code);
    EXPECT_EQ(store.error().fmt_display(), "Database error: " + std::string(mdb_strerror(c.code)));
  }
  // Refusing the directory left no lock file beside it.
  EXPECT_FALSE(std::filesystem::exists(dir.path().string() + "-lock"));
}

TEST(ChainStoreOpen, FileOfAnotherFormatIsRefused) {
  TempDir dir;
  const auto file = dir.file();
  {
    std::ofstream out(file, std::ios::binary);
    // 8192 bytes are enough for LMDB to read a full header, so the refusal comes from what the
    // bytes say and not from the file being too short.
    out << std::string(8192, 'x');
  }
  auto store = ChainStore::open(file);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().kind(), StoreError::Kind::Db);
  EXPECT_EQ(std::filesystem::file_size(file), 8192u);  // not truncated
}

// A file whose "blocks_by_height" orders its keys as bytes (written without a lock file).
void write_byte_ordered_blocks_table(const std::filesystem::path& file) {
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  // Named tables need this limit, and LMDB accepts it only before the environment is opened.
  mdb_env_set_maxdbs(env, kTableCount);
  // MDB_NOLOCK keeps LMDB from creating a lock file. The cases that start without one depend on
  // this.
  ASSERT_EQ(mdb_env_open(env, file.c_str(), MDB_NOSUBDIR | MDB_NOLOCK, 0644), 0);
  MDB_txn* txn = nullptr;
  ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
  MDB_dbi dbi = 0;
  // MDB_INTEGERKEY is left out on purpose. The flag is stored with the table, so a later open that
  // asks for integer keys gets MDB_INCOMPATIBLE.
  ASSERT_EQ(mdb_dbi_open(txn, "blocks_by_height", MDB_CREATE, &dbi), 0);
  ASSERT_EQ(mdb_txn_commit(txn), 0);
  mdb_env_close(env);
}

// A failed open leaves the directory as it found it: the lock file LMDB creates before it reads
// the file goes again, while a lock file that was already there (another process may use it)
// stays (LMDB itself may reset its content, as on every open).
TEST(ChainStoreOpen, FailedOpenRemovesOnlyTheLockFileItCreated) {
  const auto text_file = [](const std::filesystem::path& file) {
    std::ofstream(file, std::ios::binary) << "# Not a chain\n\nJust a text file.\n";
  };
  const auto byte_ordered_table = write_byte_ordered_blocks_table;  // fails after LMDB opened it
  const auto truncated_chain = [](const std::filesystem::path& file) {  // fails on its missing pages
    const auto whole = file.string() + ".whole";
    testing::write_chain(whole, 4, 40);
    // With 4096-byte pages, 8192 bytes hold just the two meta pages. The header still reads as an
    // LMDB file, while the pages it points to are gone.
    testing::resized_copy(whole, file, 8192);
    // The full chain and its lock file must go before the case starts, because the loop below
    // counts the directory's entries.
    std::filesystem::remove(whole);
    std::filesystem::remove(whole + "-lock");
  };
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    // Says both whether a lock file is planted before the open and whether one must exist after
    // it. The expected number of directory entries follows from it: 2 with the lock file, 1
    // without.
    bool lock_before;
    StoreError::Kind kind;
  };
  const Case cases[] = {
      {"text file", text_file, false, StoreError::Kind::Db},
      {"text file, lock file there before", text_file, true, StoreError::Kind::Db},
      {"incompatible table", byte_ordered_table, false, StoreError::Kind::Table},
      {"incompatible table, lock file there before", byte_ordered_table, true, StoreError::Kind::Table},
      {"truncated chain", truncated_chain, false, StoreError::Kind::Db},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto file = dir.file("README.md");
    const std::filesystem::path lock = file.string() + "-lock";
    c.make(file);
    // The stream is a temporary, so the planted file is written and closed before the store is
    // opened.
    if (c.lock_before) std::ofstream(lock, std::ios::binary) << "another process's";
    const auto before = std::filesystem::file_size(file);

    auto store = ChainStore::open(file);
    ASSERT_FALSE(store.ok()) << c.name;
    EXPECT_EQ(store.error().kind(), c.kind) << c.name;
    EXPECT_EQ(std::filesystem::file_size(file), before) << c.name;
    EXPECT_EQ(std::filesystem::exists(lock), c.lock_before) << c.name;
    // Counting the entries catches a leftover under any name, which the check of the lock path
    // alone would miss.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names.size(), c.lock_before ? 2u : 1u) << c.name;
  }
}

// With creation switched off, a mistyped file name gives the same ENOENT as a missing parent
// directory. The directory must still be empty after each attempt, so neither a data file nor a
// lock file was made on the way to the error.
TEST(ChainStoreOpen, WithoutCreateOnlyAnExistingFileOpens) {
  TempDir dir;
  const OpenOptions existing_only{.create_if_missing = false};
  for (const auto& path : {dir.file("chian.mdb"), dir.path() / "missing" / "chain.mdb"}) {
    auto store = ChainStore::open(path, existing_only);
    ASSERT_FALSE(store.ok()) << path;
    EXPECT_EQ(store.error().kind(), StoreError::Kind::Db);
    EXPECT_EQ(store.error().lmdb_code(), ENOENT);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << path;
  }
  {
    // This store must go out of scope before the second open, so that the file is really opened
    // anew. Its first block has height 2, which shows that apply_block does not ask an empty store
    // to begin at height 1.
    const ChainStore made = open_ok(dir.file("chain.mdb"));
    testing::apply_ok(made, testing::numbered_block(2, 0, 1));
  }
  auto store = ChainStore::open(dir.file("chain.mdb"), existing_only);
  ASSERT_TRUE(store.ok()) << store.error().fmt_debug();
  EXPECT_EQ(store.value().read_tip().value()->height, 2u);
}

// LMDB forbids opening one file twice in a process, since closing one environment would drop the
// file locks of the other. Two stores on the same path must therefore work on one database: a
// block committed through the first is seen by the next read through the second.
TEST(ChainStoreOpen, SecondOpenInOneProcessSharesTheDatabase) {
  TempDir dir;
  const ChainStore a = open_ok(dir.file());
  const ChainStore b = open_ok(dir.file());
  ASSERT_TRUE(a.apply_block(testing::numbered_block(4, 0, 1)).ok());
  EXPECT_EQ(b.read_tip().value()->height, 4u);
}

// read_tip over planted metadata: absent halves, the (0, zeros) pair, wrong widths.
TEST(ChainStoreOpen, ReadTipCases) {
  const Bytes h0(8, 0);
  Bytes h5(8, 0);
  // Heights are stored little-endian, so a 5 in the first of the eight bytes is height 5.
  h5[0] = 5;
  const Bytes zeros(32, 0);
  const Bytes ones(32, 1);
  // An empty height or hash leaves that key out of the file. When codec is set the read must fail,
  // and the tip field is not looked at.
  struct Case {
    const char* name;
    std::optional<Bytes> height, hash;
    std::optional<ChainTip> tip;
    bool codec = false;
  };
  // A tip needs both halves, and the pair of height 0 with a zero hash counts as none. Either half
  // alone being non-zero is enough: height 0 with a hash of ones is a tip, and so is height 5 with
  // a zero hash. Widths are checked once both halves are there, so a 7-byte height fails beside a
  // hash but reads as no tip without one.
  const Case cases[] = {
      {"height only", h5, std::nullopt, std::nullopt},
      {"hash only", std::nullopt, ones, std::nullopt},
      {"height 0, zero hash", h0, zeros, std::nullopt},
      {"height 0, non-zero hash", h0, ones, ChainTip{0, Hash32{[] { Hash32 h; h.fill(1); return h; }()}}},
      {"height 5, zero hash", h5, zeros, ChainTip{5, Hash32{}}},
      {"7-byte height", Bytes(7, 0), ones, std::nullopt, true},
      {"31-byte hash", h5, Bytes(31, 1), std::nullopt, true},
      {"7-byte height, no hash", Bytes(7, 0), std::nullopt, std::nullopt},  // absent wins, nothing decoded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir.file();
    { open_ok(file); }
    // The file was opened once before, so it already holds the seed. The open after this edit then
    // leaves the planted values as they are.
    testing::raw_edit(file, [&](MDB_txn* txn, const auto& dbi) {
      if (c.height) testing::raw_put(txn, dbi(Table::ChainMetadata), testing::text_key("tip_height"), *c.height);
      if (c.hash) testing::raw_put(txn, dbi(Table::ChainMetadata), testing::text_key("tip_hash"), *c.hash);
    });
    const ChainStore store = open_ok(file);
    auto tip = store.read_tip();
    if (c.codec) {
      ASSERT_FALSE(tip.ok());
      EXPECT_EQ(tip.error().kind(), StoreError::Kind::Codec);
    } else {
      ASSERT_TRUE(tip.ok()) << tip.error().fmt_debug();
      EXPECT_EQ(tip.value(), c.tip);
    }
  }
}

TEST(ChainStoreOpen, WrongWidthMetadataIsCodec) {
  TempDir dir;
  const auto file = dir.file();
  { open_ok(file); }
  testing::raw_edit(file, [](MDB_txn* txn, const auto& dbi) {
    // All nine bytes are zero, so a reader that took the first eight and ignored the length would
    // return 0 and hide the damage.
    testing::raw_put(txn, dbi(Table::ChainMetadata), testing::text_key("note_count"), Bytes(9, 0));
    testing::raw_put(txn, dbi(Table::ChainMetadata), testing::text_key("state_root"), Bytes(33, 0));
  });
  const ChainStore store = open_ok(file);  // "state_root" is present: open does not look at it
  auto count = store.read_note_count();
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error().fmt_display(), "Storage codec error: chain_metadata value \"note_count\" is 9 bytes, expected 8");
  auto root = store.read_state_root();
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().kind(), StoreError::Kind::Codec);
  // A commit reads all four values first and refuses to build on damaged ones.
  auto applied = store.apply_block(testing::numbered_block(1, 0, 1));
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().kind(), StoreError::Kind::Codec);
}

// The commit leaves "note_count" at 2. Reading 0 after the reopen therefore shows that seeding
// overwrites the old count and does not just fill in what is absent.
TEST(ChainStoreOpen, OpenReseedsAMissingStateRoot) {
  TempDir dir;
  const auto file = dir.file();
  {
    const ChainStore store = open_ok(file);
    ASSERT_TRUE(store.apply_block(testing::numbered_block(1, 0, 2)).ok());
  }
  testing::raw_edit(file, [](MDB_txn* txn, const auto& dbi) {
    testing::raw_del(txn, dbi(Table::ChainMetadata), testing::text_key("state_root"));
  });
  {
    // Whatever else the file holds, a missing root is seeded again, with "note_count" 0.
    const ChainStore store = open_ok(file);
    EXPECT_EQ(store.read_state_root().value(), merkle_zero_hashes()[MERKLE_DEPTH]);
    EXPECT_EQ(store.read_note_count().value(), 0u);
  }
}

TEST(ChainStoreOpen, TableWithoutIntegerKeysIsRefused) {
  TempDir dir;
  const auto file = dir.file();
  write_byte_ordered_blocks_table(file);

  auto store = ChainStore::open(file);
  ASSERT_FALSE(store.ok());
  // A table that cannot be opened has its own error kind, apart from Db, while lmdb_code() still
  // carries LMDB's reason.
  EXPECT_EQ(store.error().kind(), StoreError::Kind::Table);
  EXPECT_EQ(store.error().lmdb_code(), MDB_INCOMPATIBLE);
  // The failed attempt created no other table.
  EXPECT_EQ(testing::raw_dump_ordered(file).tables, std::vector<std::string>{"blocks_by_height"});
}

// The answer is the key's presence alone: the height stored with it is never looked at, not even
// its width. A block at height 0 is applied like any other and, its hash being non-zero, is a tip.
TEST(ChainStoreOpen, NullifierIsSpentWhateverHeightIsStoredWithIt) {
  TempDir dir;
  const auto file = dir.file();
  const Block block_zero = testing::numbered_block(0, 0, 1);
  const Hash32 planted = testing::test_hash("planted", 1);
  {
    const ChainStore store = open_ok(file);
    ASSERT_TRUE(store.apply_block(block_zero).ok());
    EXPECT_TRUE(store.is_nullifier_spent(block_zero.public_inputs[0].nullifier).value());
    EXPECT_EQ(store.read_tip().value(), (ChainTip{0, block_zero.header.hash()}));
  }
  testing::raw_edit(file, [&](MDB_txn* txn, const auto& dbi) {
    // Three bytes cannot be a 64-bit height, so any attempt to decode the value would turn this
    // lookup into an error.
    testing::raw_put(txn, dbi(Table::SpentNullifiers), planted, Bytes(3, 0xFF));
  });
  const ChainStore store = open_ok(file);
  auto spent = store.is_nullifier_spent(planted);
  ASSERT_TRUE(spent.ok()) << spent.error().fmt_debug();
  EXPECT_TRUE(spent.value());
  // The neighbouring hash was never stored, so the true answer above comes from an exact match of
  // the key.
  EXPECT_FALSE(store.is_nullifier_spent(testing::test_hash("planted", 2)).value());
}

}  // namespace
}  // namespace vantorel
