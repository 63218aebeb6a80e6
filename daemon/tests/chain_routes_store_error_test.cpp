// The chain routes over a damaged store: every store failure answers 500 with exactly the store
// error's display text, and the tip route stops at the first read that fails (tip, then state
// root, then note count).
#include <gtest/gtest.h>

#include "daemon/server/chain_routes.hpp"
#include "storage/tests/store_test_util.hpp"

namespace vantorel::daemon::server {
namespace {

using vantorel::testing::raw_edit;
using vantorel::testing::raw_put;
using vantorel::testing::text_key;

// Which chain_metadata values are replaced by values of the wrong width.
struct Damage {
  bool tip = false;
  bool root = false;
  bool count = false;
};

// A fresh chain database file, created and seeded by the store and closed again, so that raw
// edits can damage it before the routes open it.
class DamagedStore {
 public:
  DamagedStore() { EXPECT_TRUE(ChainStore::open(file_).ok()); }

  void damage(const Damage& d) const {
    raw_edit(file_, [&](MDB_txn* txn, const auto& dbi) {
      const MDB_dbi meta = dbi(Table::ChainMetadata);
      if (d.tip) {  // both tip keys present, the height of the wrong width
        raw_put(txn, meta, text_key("tip_height"), Bytes(3, 1));
        raw_put(txn, meta, text_key("tip_hash"), Bytes(32, 4));
      }
      if (d.root) raw_put(txn, meta, text_key("state_root"), Bytes(33, 2));
      if (d.count) raw_put(txn, meta, text_key("note_count"), Bytes(9, 3));
    });
  }
  void put_block_bytes(std::uint64_t height, const Bytes& bytes) const {
    raw_edit(file_, [&](MDB_txn* txn, const auto& dbi) {
      raw_put(txn, dbi(Table::BlocksByHeight), u64_le(height), bytes);
    });
  }

  NodeState state() const {
    auto opened = ChainStore::open(file_);
    EXPECT_TRUE(opened.ok()) << opened.error().fmt_debug();
    return NodeState{opened.value(), std::make_shared<Mempool>(10), EventSender(EVENT_CHANNEL_CAPACITY)};
  }

 private:
  vantorel::testing::TempDir dir_;
  std::filesystem::path file_ = dir_.file();
};

TEST(ChainRoutesOnDamagedStore, TipRouteAnswersTheFirstFailingRead) {
  const struct {
    Damage damage;
    const char* first;  // the read whose error is expected
  } cases[] = {
      {{true, true, true}, "tip"},
      {{false, true, true}, "root"},
      {{false, false, true}, "count"},
  };
  for (const auto& c : cases) {
    DamagedStore db;
    db.damage(c.damage);
    const NodeState s = db.state();
    const std::string first = c.first;
    const StoreError expected = first == "tip"    ? s.store.read_tip().error()
                                : first == "root" ? s.store.read_state_root().error()
                                                  : s.store.read_note_count().error();
    ASSERT_TRUE(expected.fmt_display().starts_with("Storage codec error: ")) << expected.fmt_display();

    const Reply r = chain_tip_route(s, RouteInput{Request{}, {}});
    EXPECT_EQ(r.response.result_int(), 500u) << first;
    EXPECT_EQ(r.response.body(), expected.fmt_display()) << first;
    EXPECT_EQ(r.response[http::field::content_type], "text/plain; charset=utf-8");
  }
}

TEST(ChainRoutesOnDamagedStore, DamagedStoredBlockAnswers500) {
  // Stored bytes that do not decode, and a block whose header was altered after its commit.
  Block altered = vantorel::testing::numbered_block(5, 0, 2);
  altered.header.timestamp += 1;
  const struct {
    Bytes stored;
    const char* text;
  } cases[] = {
      {Bytes{1, 2, 3}, "Storage codec error: Block payload too short"},
      {altered.to_bytes(),
       "Storage codec error: stored block at height 5 does not match what its commit recorded: its header "
       "hash is not indexed under this height"},
  };
  for (const auto& c : cases) {
    DamagedStore db;
    {
      const NodeState s = db.state();
      vantorel::testing::apply_ok(s.store, vantorel::testing::numbered_block(5, 0, 2));
    }
    db.put_block_bytes(5, c.stored);
    const NodeState s = db.state();
    const auto stored = s.store.read_block(5);
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().fmt_display(), c.text);

    Request req;
    const Reply r = block_route(s, RouteInput{req, {PathParam{"height", "+5"}}});
    EXPECT_EQ(r.response.result_int(), 500u);
    EXPECT_EQ(r.response.body(), c.text);
    EXPECT_EQ(r.response[http::field::content_type], "text/plain; charset=utf-8");
    // Another height is still answered normally.
    EXPECT_EQ(block_route(s, RouteInput{req, {PathParam{"height", "6"}}}).response.body(),
              "Block at height 6 not found");
  }
}

}  // namespace
}  // namespace vantorel::daemon::server
