// Receipts: the file form, reading, and verify_receipt against chain stores.
#include <gtest/gtest.h>

#include "protocol/hex.hpp"
#include "protocol/note.hpp"
#include "storage/merkle_tree.hpp"
#include "storage/tests/store_test_util.hpp"
#include "wallet/receipt.hpp"

namespace vantorel::wallet {
namespace {

using testing::test_hash;
using Outcome = std::variant<bool, std::string_view>;

// One payment with all that is needed to open its note. commitment() is recomputed from the
// current fields, so a field changed before receipt() gives a receipt that agrees with itself,
// while a change to the finished receipt leaves the old commitment in it.
struct Paid {
  AccountAddress owner;
  std::uint64_t amount;
  Hash32 blinding;
  Hash32 commitment() const { return Note(owner, amount, blinding).commitment(); }
  PaymentReceipt receipt() const {
    // The order follows the fields of PaymentReceipt. The owner is not among them, so
    // verify_receipt has to be given it separately.
    return {"tx", "recipient text", amount, hex::encode(blinding), hex::encode(commitment()), "memo"};
  }
};

// The same n has to give the same payment on every call: store_with appends the commitment, and
// the tests later rebuild the matching receipt from the number alone. paid(5) has the amount 1005.
Paid paid(std::uint64_t n) { return {test_hash("owner", n), 1000 + n, test_hash("blinding", n)}; }

// A store whose leaves are, in order, the commitments of paid(0..count-1), in blocks of `per_block`.
ChainStore store_with(const testing::TempDir& dir, std::uint64_t count, std::uint64_t per_block = 1000) {
  ChainStore store = testing::open_ok(dir.file());
  std::uint64_t height = 1;
  // Heights start at 1 and rise by one per block. With count 2500 and per_block 1000 the blocks
  // hold 1000, 1000 and 500 records at heights 1, 2 and 3; a count of 0 applies no block.
  for (std::uint64_t first = 0; first < count; first += per_block, ++height) {
    std::vector<std::pair<Hash32, Hash32>> records;
    // The minimum cuts the last block short, here to the indices 2000 to 2499.
    for (std::uint64_t i = first; i < std::min(count, first + per_block); ++i) {
      // Records go in by rising i across all blocks, which is what makes leaf i belong to paid(i).
      records.emplace_back(test_hash("nullifier", i), paid(i).commitment());
    }
    testing::apply_ok(store, testing::make_block(height, records));
  }
  return store;
}

TEST(Receipt, FileFormAndReading) {
  // Each value strains the writer: a quote and a newline that need escapes, the largest 64-bit
  // amount, capital hex digits that must stay capital, and UTF-8 bytes that pass through
  // unescaped.
  const PaymentReceipt r{"t\"x", "who\n", 18446744073709551615u, "AB", "cd", "\xe2\x9c\x93"};
  const std::string text = receipt_to_json(r);
  EXPECT_EQ(text, "{\n  \"tx_hash_hex\": \"t\\\"x\",\n  \"recipient\": \"who\\n\",\n  \"amount\": 18446744073709551615,\n"
                  "  \"blinding_hex\": \"AB\",\n  \"output_commitment_hex\": \"cd\",\n  \"memo_hex\": \"\xe2\x9c\x93\"\n}");
  auto back = receipt_from_json(text);
  ASSERT_TRUE(std::holds_alternative<PaymentReceipt>(back));
  // Writing the parsed receipt again and comparing texts checks all six fields at once.
  EXPECT_EQ(receipt_to_json(std::get<PaymentReceipt>(back)), text);

  auto message = [](std::string_view json) -> std::string {
    auto x = receipt_from_json(json);
    return std::holds_alternative<json::Error>(x) ? std::get<json::Error>(x).message : "ok";
  };
  // Keys may come in any order, and the unknown key "x" is skipped. The next case gives the same
  // fields as an array, where position alone decides which field is meant.
  EXPECT_EQ(message(R"({"memo_hex":"","x":1,"output_commitment_hex":"","blinding_hex":"","amount":0,"recipient":"","tx_hash_hex":""})"), "ok");
  EXPECT_EQ(message(R"(["","",0,"","",""])"), "ok");
  // Column 15 is the closing bracket: the missing element is noticed only when the array ends.
  EXPECT_EQ(message(R"(["","",0,"",""])"),
            "invalid length 5, expected struct PaymentReceipt with 6 elements at line 1 column 15");
  EXPECT_EQ(message("true"), "invalid type: boolean `true`, expected struct PaymentReceipt at line 1 column 4");
  // Likewise column 92 is the closing brace, since the key could still have come until then.
  EXPECT_EQ(message(R"({"tx_hash_hex":"","recipient":"","blinding_hex":"","output_commitment_hex":"","memo_hex":""})"),
            "missing field `amount` at line 1 column 92");
  EXPECT_NE(message(R"(["","",-3,"","",""])").find("invalid value: integer `-3`, expected u64"), std::string::npos);
}

TEST(Receipt, VerifiesALeafAnywhereInTheTree) {
  testing::TempDir dir;
  const ChainStore store = store_with(dir, 2500, 1000);
  // The indices take in the first leaves, both sides of the border between the first two blocks
  // (999 and 1000), one inside the second block, and the last leaf of a tree whose size is no
  // power of two.
  for (std::uint64_t x : {0u, 1u, 2u, 999u, 1000u, 1777u, 2499u}) {
    EXPECT_EQ(verify_receipt(paid(x).receipt(), paid(x).owner, store), Outcome(true)) << x;
  }
  Paid off = paid(5);
  // The amount becomes 1006 before receipt() runs, so the commitment is computed for 1006 as well.
  off.amount += 1;
  PaymentReceipt r = off.receipt();  // consistent in itself, but not on the chain
  EXPECT_EQ(verify_receipt(r, off.owner, store), Outcome(false));
  r = paid(5).receipt();
  r.amount += 1;  // no longer matches its commitment
  EXPECT_EQ(verify_receipt(r, paid(5).owner, store), Outcome(false));
  EXPECT_EQ(verify_receipt(paid(5).receipt(), paid(6).owner, store), Outcome(false));  // another recipient
  // Leaves end at 2499, so 2500 is the first index past the tree.
  EXPECT_EQ(verify_receipt(paid(2500).receipt(), paid(2500).owner, store), Outcome(false));  // never appended
}

TEST(Receipt, DecodingErrorsAndFalseResults) {
  testing::TempDir dir;
  const ChainStore store = store_with(dir, 1);
  const Paid p = paid(0);
  EXPECT_EQ(verify_receipt(p.receipt(), p.owner, store), Outcome(true));
  // Each edit is paired with its expected outcome. Dropping one digit leaves 63, an odd count and
  // so a hex error, while 62 digits decode to 31 bytes and give a length error. The fourth case
  // spoils both fields and shows that the blinding is judged first. A commitment of the wrong
  // length is no error, only false.
  const std::vector<std::pair<std::function<void(PaymentReceipt&)>, Outcome>> cases = {
      {[](auto& r) { r.blinding_hex.pop_back(); }, receipt_errors::kInvalidBlindingHex},
      {[](auto& r) { r.blinding_hex[0] = 'x'; }, receipt_errors::kInvalidBlindingHex},
      {[](auto& r) { r.blinding_hex.resize(62); }, receipt_errors::kInvalidBlindingLength},
      {[](auto& r) { r.blinding_hex.resize(62); r.output_commitment_hex = "zz"; }, receipt_errors::kInvalidBlindingLength},
      {[](auto& r) { r.output_commitment_hex = "q" + r.output_commitment_hex.substr(1); }, receipt_errors::kInvalidCommitmentHex},
      {[](auto& r) { r.output_commitment_hex.resize(62); }, false},
      {[](auto& r) { r.output_commitment_hex += "00"; }, false},
      {[](auto& r) { for (char& c : r.blinding_hex) c = static_cast<char>(std::toupper(c));
                     for (char& c : r.output_commitment_hex) c = static_cast<char>(std::toupper(c)); }, true},
      {[](auto& r) { r.tx_hash_hex = "not hex at all"; r.memo_hex = "\x01"; r.recipient = ""; }, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A fresh receipt for each case keeps one edit from leaking into the next.
    PaymentReceipt r = p.receipt();
    cases[i].first(r);
    EXPECT_EQ(verify_receipt(r, p.owner, store), cases[i].second) << "case " << i;
  }

  testing::TempDir empty_dir;
  const ChainStore empty = testing::open_ok(empty_dir.file());
  // A store without any block answers false, not with a metadata error.
  EXPECT_EQ(verify_receipt(p.receipt(), p.owner, empty), Outcome(false));
}

TEST(Receipt, RepeatedCommitmentAndDamagedNodes) {
  testing::TempDir dir;
  const Paid p = paid(0);
  {
    // The same commitment at leaves 0 and 2; leaf 0's stored path is then damaged, so only the
    // second position still folds to the root.
    const ChainStore store = testing::open_ok(dir.file());
    // Leaf 2's path does not pass through node (0, 1), so damage there leaves it whole. Each store
    // in this test that precedes an edit sits in its own scope and is closed before raw_edit
    // changes the file.
    testing::apply_ok(store, testing::make_block(1, {{test_hash("n", 0), p.commitment()},
                                                     {test_hash("n", 1), test_hash("c", 1)},
                                                     {test_hash("n", 2), p.commitment()}}));
  }
  testing::raw_edit(dir.file(), [](MDB_txn* txn, const auto& dbi) {
    const auto key = u64_le(merkle_node_key(0, 1));  // leaf 0's level-0 sibling
    testing::raw_put(txn, dbi(Table::MerkleTreeNodes), key, test_hash("damage", 0));
  });
  {
    const ChainStore store = testing::open_ok(dir.file());
    EXPECT_EQ(verify_receipt(p.receipt(), p.owner, store), Outcome(true));
  }
  // A stored node of the wrong width on the only matching path: that position cannot verify.
  testing::raw_edit(dir.file(), [](MDB_txn* txn, const auto& dbi) {
    // Index 3 at level 0 is the sibling of leaf 2. The damage to leaf 0's path is still in the
    // file, so after this edit neither position can verify.
    const auto key = u64_le(merkle_node_key(0, 3));
    testing::raw_put(txn, dbi(Table::MerkleTreeNodes), key, Bytes(7, 1));
  });
  const ChainStore store = testing::open_ok(dir.file());
  EXPECT_EQ(verify_receipt(p.receipt(), p.owner, store), Outcome(false));
}

TEST(Receipt, MetadataErrors) {
  const Paid p = paid(0);
  // An unreadable metadata value must come back as its own error, not as false, which would claim
  // that the payment is not on the chain.
  const std::vector<std::pair<std::string_view, Outcome>> cases = {
      {meta::kNoteCount, receipt_errors::kNoteCount},
      {meta::kStateRoot, receipt_errors::kStateRoot},
  };
  // A new directory per case keeps the first damaged key from deciding the second outcome.
  for (const auto& [key, outcome] : cases) {
    testing::TempDir dir;
    // The returned store is a temporary that is destroyed at the end of this statement, so the
    // file is closed before it is edited.
    store_with(dir, 1);
    // The init-capture k = key is there because structured bindings could not be captured directly
    // before C++20.
    testing::raw_edit(dir.file(), [&, k = key](MDB_txn* txn, const auto& dbi) {
      testing::raw_put(txn, dbi(Table::ChainMetadata), testing::text_key(k), Bytes(7, 0));
    });
    const ChainStore store = testing::open_ok(dir.file());
    EXPECT_EQ(verify_receipt(p.receipt(), p.owner, store), outcome) << key;
  }
}

}  // namespace
}  // namespace vantorel::wallet
