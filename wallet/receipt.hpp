#pragma once
// Payment receipts: the parameters of one note (amount, blinding, commitment) with a recipient
// text, transaction hash and memo, and their check against a chain database.
//
// File form (receipt_to_json): pretty JSON, keys in this order, no final line feed:
//   tx_hash_hex, recipient, amount (number), blinding_hex, output_commitment_hex, memo_hex.
// tx_hash_hex, recipient and memo_hex are carried and printed, never decoded.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "json/reader.hpp"
#include "protocol/keys.hpp"
#include "storage/chain_store.hpp"

namespace vantorel::wallet {

struct PaymentReceipt {
  std::string tx_hash_hex;
  std::string recipient;
  std::uint64_t amount = 0;
  std::string blinding_hex;
  std::string output_commitment_hex;
  std::string memo_hex;
};

// Object with the six keys in any order (unknown keys skipped) or an array of the six values;
// errors name "struct PaymentReceipt" and "struct PaymentReceipt with 6 elements".
json::Result<PaymentReceipt> receipt_from_json(std::string_view text);
std::string receipt_to_json(const PaymentReceipt& receipt);

// The five error texts of verify_receipt.
namespace receipt_errors {
inline constexpr std::string_view kInvalidBlindingHex = "Invalid blinding hex";
inline constexpr std::string_view kInvalidBlindingLength = "Invalid blinding length";
inline constexpr std::string_view kInvalidCommitmentHex = "Invalid commitment hex";
inline constexpr std::string_view kNoteCount = "Failed to query note count";
inline constexpr std::string_view kStateRoot = "Failed to query state root";
}  // namespace receipt_errors

// True when the note (owner = recipient, value = amount, blinding) has the receipt's commitment
// and that commitment is a leaf of the store's current note-commitment tree; false when the
// commitment does not match, the tree is empty, or no leaf holds it. Or one of the five error
// texts (the blinding and commitment are decoded first, in that order).
//
// One read transaction serves the whole check, so a database that a daemon is extending at the
// same time is seen in one committed state. The leaves are walked with one cursor pass, and only
// a leaf equal to the commitment has its stored path folded against the root. Store errors
// during that walk are not reported: the result is then false.
std::variant<bool, std::string_view> verify_receipt(const PaymentReceipt& receipt, const AccountAddress& recipient,
                                                    const ChainStore& store);

}  // namespace vantorel::wallet
