// receipt-verify on a chain file that another process keeps extending, with a writer whose map
// starts tiny and grows many times meanwhile: every read succeeds and sees a committed state, and
// the writer is never held up or harmed.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "protocol/hex.hpp"
#include "protocol/note.hpp"
#include "storage/tests/store_test_util.hpp"
#include "wallet/receipt.hpp"
#include "wallet/tests/cli_harness.hpp"

namespace vantorel {
namespace {

using testing::test_hash;

const AccountAddress kOwner = test_hash("live owner", 0);

Note note_for(std::uint64_t i) { return Note(kOwner, 500 + i, test_hash("live blinding", i)); }

std::string write_receipt(const testing::TempDir& dir, std::uint64_t i) {
  const Note n = note_for(i);
  const auto path = dir.file("receipt" + std::to_string(i) + ".json");
  std::ofstream(path) << wallet::receipt_to_json(
      {"", "r", n.value, hex::encode(n.blinding), hex::encode(n.commitment()), ""});
  return path.string();
}

TEST(LiveFile, ReceiptChecksWhileAnotherProcessGrowsTheFile) {
  testing::TempDir dir;
  constexpr std::uint64_t kPerBlock = 200;
  constexpr std::uint64_t kBlocks = 60;
  const ChainStore store = testing::open_ok(dir.file(), OpenOptions{64 * 1024});
  auto block = [](std::uint64_t height) {
    std::vector<std::pair<Hash32, Hash32>> records;
    for (std::uint64_t i = (height - 1) * kPerBlock; i < height * kPerBlock; ++i) {
      records.emplace_back(test_hash("live nullifier", i), note_for(i).commitment());
    }
    return testing::make_block(height, records);
  };
  testing::apply_ok(store, block(1));
  const std::string first = write_receipt(dir, 0);

  std::atomic<bool> writing{true};
  std::atomic<int> reads{0}, bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (writing) {
        const auto r = testing::run_cli({"receipt-verify", first, hex::encode(kOwner), dir.file().string()});
        if (!r.ok() || r.out.rfind("Receipt Verified: Payment of 500 TLVN", 0) != 0) ++bad;
        ++reads;
      }
    });
  }
  for (std::uint64_t h = 2; h <= kBlocks; ++h) testing::apply_ok(store, block(h));
  // Keep writing until the readers have overlapped the writes several times.
  for (std::uint64_t h = kBlocks + 1; reads < 6 && h <= 4 * kBlocks; ++h) testing::apply_ok(store, block(h));
  writing = false;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GE(reads.load(), 3);

  const std::uint64_t count = store.read_note_count().value();
  EXPECT_EQ(count % kPerBlock, 0u);
  const auto last = testing::run_cli({"receipt-verify", write_receipt(dir, count - 1), hex::encode(kOwner),
                                      dir.file().string()});
  EXPECT_EQ(last.out, "Receipt Verified: Payment of " + std::to_string(500 + count - 1) + " TLVN to r confirmed on-chain!\n");
  // The writer goes on after the readers left, and its tree is intact.
  const std::uint64_t height = count / kPerBlock + 1;
  testing::apply_ok(store, block(height));
  std::vector<Hash32> leaves;
  for (std::uint64_t i = 0; i < height * kPerBlock; ++i) leaves.push_back(note_for(i).commitment());
  EXPECT_EQ(store.read_state_root().value(), testing::reference_root(leaves));
}

}  // namespace
}  // namespace vantorel
