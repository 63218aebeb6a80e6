/*
 * Converts payment receipts to and from JSON and checks one against a chain database. One field
 * table serves both directions, so reading and printing agree on the keys. The check rebuilds the
 * note from the caller's address and the receipt's amount and blinding and compares commitments
 * before it touches the database. Only on a match does it open a read transaction, whose note
 * count and state root then bound and anchor the leaf search.
 */
#include "wallet/receipt.hpp"

#include <sodium.h>

#include <algorithm>

#include "json/schema.hpp"
#include "json/writer.hpp"
#include "protocol/hex.hpp"
#include "protocol/merkle.hpp"
#include "protocol/note.hpp"
#include "storage/merkle_tree.hpp"

namespace vantorel::wallet {
namespace {

// The order of the entries is part of the format: it is the order of the printed keys and of the
// values in the array form.
constexpr json::FieldSpec kReceiptFields[] = {
    json::field<&PaymentReceipt::tx_hash_hex>("tx_hash_hex"),
    json::field<&PaymentReceipt::recipient>("recipient"),
    json::field<&PaymentReceipt::amount>("amount"),
    json::field<&PaymentReceipt::blinding_hex>("blinding_hex"),
    json::field<&PaymentReceipt::output_commitment_hex>("output_commitment_hex"),
    json::field<&PaymentReceipt::memo_hex>("memo_hex"),
};
constexpr json::Record<PaymentReceipt> kReceiptRecord{"struct PaymentReceipt", kReceiptFields};

// Whether `commitment` is a leaf below `count` whose stored path folds to `root`.
bool leaf_in_tree(const ChainStore& store, const ReadTxn& txn, const Hash32& commitment, std::uint64_t count,
                  const Hash32& root) {
  const MerkleNodeTable nodes = store.open_merkle_nodes(txn);
  bool found = false;
  // The callback returns true to go on to the next leaf and false to end the walk.
  auto walked = nodes.walk_leaves(0, std::min(count, kMaxLeafCount), [&](std::uint64_t x, const Hash32* stored) {
    if (stored == nullptr || *stored != commitment) return true;  // another note, or an unreadable leaf
    MerklePath siblings;
    for (unsigned level = 0; level < MERKLE_DEPTH; ++level) {
      // Flipping the lowest bit of a node's key gives its sibling. For x = 5 the path runs through
      // indexes 5, 2, 1, so the siblings are 4, 3, 0.
      auto sibling = nodes.get_or_empty(merkle_node_key(level, x >> level) ^ 1);
      if (!sibling.ok()) return true;  // this position cannot be checked; look further
      siblings[level] = sibling.value();
    }
    found = merkle_fold(commitment, siblings, x) == root;
    // A leaf that is equal but does not fold to the root leaves found false, so a later duplicate
    // still gets its chance.
    return !found;
  });
  return walked.ok() && found;
}

}  // namespace

json::Result<PaymentReceipt> receipt_from_json(std::string_view text) { return json::decode(text, kReceiptRecord); }

std::string receipt_to_json(const PaymentReceipt& receipt) {
  return json::encode(receipt, kReceiptRecord, json::Style::pretty);
}

std::variant<bool, std::string_view> verify_receipt(const PaymentReceipt& receipt, const AccountAddress& recipient,
                                                    const ChainStore& store) {
  auto decoded = hex::decode(receipt.blinding_hex);
  if (!std::holds_alternative<Bytes>(decoded)) return receipt_errors::kInvalidBlindingHex;
  Bytes& blinding_bytes = std::get<Bytes>(decoded);
  Hash32 blinding{};
  // The length is settled before the copy into the fixed array, and the decoded bytes are zeroed
  // before the error return: 62 digits decode to 31 bytes and end here.
  const bool blinding_ok = blinding_bytes.size() == blinding.size();
  if (blinding_ok) std::copy(blinding_bytes.begin(), blinding_bytes.end(), blinding.begin());
  sodium_memzero(blinding_bytes.data(), blinding_bytes.size());
  if (!blinding_ok) return receipt_errors::kInvalidBlindingLength;
  const Note note(recipient, receipt.amount, blinding);  // wipes itself on every return
  sodium_memzero(blinding.data(), blinding.size());
  const Hash32 commitment = note.commitment();

  auto expected = hex::decode(receipt.output_commitment_hex);
  if (!std::holds_alternative<Bytes>(expected)) return receipt_errors::kInvalidCommitmentHex;
  const Bytes& expected_bytes = std::get<Bytes>(expected);
  // Sizes are compared first because std::equal takes its length from the first range alone and
  // would read past the commitment if that range were longer.
  if (expected_bytes.size() != commitment.size() ||
      !std::equal(expected_bytes.begin(), expected_bytes.end(), commitment.begin())) {
    return false;
  }

  auto txn = store.begin_read();
  if (!txn.ok()) return receipt_errors::kNoteCount;
  const auto count = store.read_note_count(txn.value());
  if (!count.ok()) return receipt_errors::kNoteCount;
  const auto root = store.read_state_root(txn.value());
  if (!root.ok()) return receipt_errors::kStateRoot;
  // Tested after both reads, so a store error is reported even when the tree is empty.
  if (count.value() == 0) return false;
  return leaf_in_tree(store, txn.value(), commitment, count.value(), root.value());
}

}  // namespace vantorel::wallet
