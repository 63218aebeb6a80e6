/*
 * Ties plain structs to the JSON reader and writer through compile-time tables. Each struct has an
 * array of FieldSpec entries and a Record that joins the array to a descriptive text. The peer
 * messages add a layer: an AlternativeSpec table, wrapped in an Enum, links each tag to an index
 * in the variant. The writer walks the same tables as the reader, so the order of table entries is
 * the order of keys in the output. decode_named() turns a run-time name into one of these
 * constants, runs decode() with it and keeps just the error.
 */
#pragma once
// The record types the tests decode: the node's HTTP request bodies, the wallet's vault and
// receipt files and the peer messages, each with its field table, exactly as their owners
// define them. decode_named() picks one by name (used by table-driven tests and the tool).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/reader.hpp"
#include "json/schema.hpp"

namespace vantorel::json::testing {

// The writer test fills this struct by position, so moving a member shifts the values it gets. The
// key order in the JSON comes from the table below, not from here.
struct TxSubmitRequest {
  std::string public_inputs_hex;
  std::string sender_public_key_hex;
  std::string signature_hex;
  // The zero initialisers give the integers a defined value in an object that nothing has been
  // decoded into yet.
  std::uint64_t input_value = 0;
  std::string input_blinding_hex;
  std::string spending_secret_hex;
  std::string output_owner;
  std::uint64_t output_value = 0;
  std::string output_blinding_hex;
  std::uint64_t merkle_leaf_index = 0;
  // Written as an array of strings in vector order; an empty vector gives [].
  std::vector<std::string> merkle_siblings_hex;
};
// The member is a template argument, so renaming it without changing this table fails to compile.
// The quoted key is plain text: a change there compiles and alters the JSON format.
inline constexpr FieldSpec kTxSubmitFields[] = {
    field<&TxSubmitRequest::public_inputs_hex>("public_inputs_hex"),
    field<&TxSubmitRequest::sender_public_key_hex>("sender_public_key_hex"),
    field<&TxSubmitRequest::signature_hex>("signature_hex"),
    field<&TxSubmitRequest::input_value>("input_value"),
    field<&TxSubmitRequest::input_blinding_hex>("input_blinding_hex"),
    field<&TxSubmitRequest::spending_secret_hex>("spending_secret_hex"),
    field<&TxSubmitRequest::output_owner>("output_owner"),
    field<&TxSubmitRequest::output_value>("output_value"),
    field<&TxSubmitRequest::output_blinding_hex>("output_blinding_hex"),
    field<&TxSubmitRequest::merkle_leaf_index>("merkle_leaf_index"),
    field<&TxSubmitRequest::merkle_siblings_hex>("merkle_siblings_hex"),
};
// The text goes to the reader together with the field table, and the word "struct" is part of it.
inline constexpr Record<TxSubmitRequest> kTxSubmitRequest{"struct TxSubmitRequest", kTxSubmitFields};

// Two keys are shared with TxSubmitRequest, but the first differs, so each request needs its own
// table and name.
struct TieredTxSubmitRequest {
  std::string tiered_public_inputs_hex;
  std::string sender_public_key_hex;
  std::string signature_hex;
};
inline constexpr FieldSpec kTieredFields[] = {
    field<&TieredTxSubmitRequest::tiered_public_inputs_hex>("tiered_public_inputs_hex"),
    field<&TieredTxSubmitRequest::sender_public_key_hex>("sender_public_key_hex"),
    field<&TieredTxSubmitRequest::signature_hex>("signature_hex"),
};
inline constexpr Record<TieredTxSubmitRequest> kTieredTxSubmitRequest{"struct TieredTxSubmitRequest", kTieredFields};

// Hashes here are raw bytes, not hex text as in the transaction requests, and they are written as
// JSON arrays of numbers.
struct CheckpointProof {
  std::uint64_t start_height = 0;
  std::uint64_t end_height = 0;
  // The length 32 is part of the type and reaches the writer as the field's array_len. The braces
  // zero the bytes, so an unset root is written as 32 zeros.
  std::array<std::uint8_t, 32> initial_state_root{};
  std::array<std::uint8_t, 32> final_state_root{};
  std::array<std::uint8_t, 32> nullifier_accumulator{};
  std::uint64_t total_transactions = 0;
  // A vector carries its own length, so this field has no fixed size, unlike the three arrays
  // above.
  std::vector<std::uint8_t> recursive_proof_bytes;
};
inline constexpr FieldSpec kCheckpointFields[] = {
    field<&CheckpointProof::start_height>("start_height"),
    field<&CheckpointProof::end_height>("end_height"),
    field<&CheckpointProof::initial_state_root>("initial_state_root"),
    field<&CheckpointProof::final_state_root>("final_state_root"),
    field<&CheckpointProof::nullifier_accumulator>("nullifier_accumulator"),
    field<&CheckpointProof::total_transactions>("total_transactions"),
    field<&CheckpointProof::recursive_proof_bytes>("recursive_proof_bytes"),
};
inline constexpr Record<CheckpointProof> kCheckpointProof{"struct CheckpointProof", kCheckpointFields};

struct NoteScanRequest {
  std::string address;
};
inline constexpr FieldSpec kNoteScanFields[] = {field<&NoteScanRequest::address>("address")};
inline constexpr Record<NoteScanRequest> kNoteScanRequest{"struct NoteScanRequest", kNoteScanFields};

struct FuzzySyncQuery {
  // The only 16-bit field. The writer reads a member through a pointer chosen by the field's kind,
  // so kind and member width must agree.
  std::uint16_t bucket_id = 0;
  std::uint64_t start_leaf_index = 0;
  std::uint64_t max_results = 0;
};
inline constexpr FieldSpec kFuzzyFields[] = {
    field<&FuzzySyncQuery::bucket_id>("bucket_id"),
    field<&FuzzySyncQuery::start_leaf_index>("start_leaf_index"),
    field<&FuzzySyncQuery::max_results>("max_results"),
};
inline constexpr Record<FuzzySyncQuery> kFuzzySyncQuery{"struct FuzzySyncQuery", kFuzzyFields};

// The pretty-layout test sets the members by position and expects the keys in table order,
// starting with version.
struct EncryptedVault {
  std::uint32_t version = 0;
  std::string kdf;
  std::string salt_hex;
  std::string nonce_hex;
  std::string ciphertext_hex;
};
inline constexpr FieldSpec kVaultFields[] = {
    field<&EncryptedVault::version>("version"),     field<&EncryptedVault::kdf>("kdf"),
    field<&EncryptedVault::salt_hex>("salt_hex"),   field<&EncryptedVault::nonce_hex>("nonce_hex"),
    field<&EncryptedVault::ciphertext_hex>("ciphertext_hex"),
};
inline constexpr Record<EncryptedVault> kEncryptedVault{"struct EncryptedVault", kVaultFields};

struct PaymentReceipt {
  std::string tx_hash_hex;
  std::string recipient;
  // The one number in the receipt; the other members are strings and are written in quotes, even
  // where they hold hex.
  std::uint64_t amount = 0;
  std::string blinding_hex;
  std::string output_commitment_hex;
  std::string memo_hex;
};
inline constexpr FieldSpec kReceiptFields[] = {
    field<&PaymentReceipt::tx_hash_hex>("tx_hash_hex"),
    field<&PaymentReceipt::recipient>("recipient"),
    field<&PaymentReceipt::amount>("amount"),
    field<&PaymentReceipt::blinding_hex>("blinding_hex"),
    field<&PaymentReceipt::output_commitment_hex>("output_commitment_hex"),
    field<&PaymentReceipt::memo_hex>("memo_hex"),
};
inline constexpr Record<PaymentReceipt> kPaymentReceipt{"struct PaymentReceipt", kReceiptFields};

// Peer messages: a variant of five records, externally tagged.
struct Hello {
  std::uint32_t protocol_version = 0;
  // Written as four numbers: the bytes 86, 65, 78, 84 become [86,65,78,84].
  std::array<std::uint8_t, 4> magic{};
  std::string node_id;
  std::uint64_t tip_height = 0;
  std::array<std::uint8_t, 32> tip_hash{};
};
struct GetBlocks {
  std::uint64_t start_height = 0;
  std::uint32_t max_count = 0;
};
struct BlocksResponse {
  // A list of byte lists, written as nested arrays: {{1}, {}} becomes [[1],[]].
  std::vector<std::vector<std::uint8_t>> blocks_payload;
};
struct BroadcastBlock {
  std::vector<std::uint8_t> block_bytes;
};
// Has the same shape as BroadcastBlock but is a type of its own, so the variant index, and with it
// the tag, tells the two apart.
struct BroadcastTx {
  std::vector<std::uint8_t> tx_bytes;
};
using P2pMessage = std::variant<Hello, GetBlocks, BlocksResponse, BroadcastBlock, BroadcastTx>;

inline constexpr FieldSpec kHelloFields[] = {
    field<&Hello::protocol_version>("protocol_version"), field<&Hello::magic>("magic"),
    field<&Hello::node_id>("node_id"),                   field<&Hello::tip_height>("tip_height"),
    field<&Hello::tip_hash>("tip_hash"),
};
inline constexpr FieldSpec kGetBlocksFields[] = {
    field<&GetBlocks::start_height>("start_height"),
    field<&GetBlocks::max_count>("max_count"),
};
inline constexpr FieldSpec kBlocksResponseFields[] = {field<&BlocksResponse::blocks_payload>("blocks_payload")};
inline constexpr FieldSpec kBroadcastBlockFields[] = {field<&BroadcastBlock::block_bytes>("block_bytes")};
inline constexpr FieldSpec kBroadcastTxFields[] = {field<&BroadcastTx::tx_bytes>("tx_bytes")};

// The number in each entry is the place of its type in P2pMessage, counted from 0, so reordering
// the variant means renumbering here. The first text is the tag that wraps the record in the JSON,
// as in {"GetBlocks":{...}}.
inline constexpr AlternativeSpec kP2pAlternatives[] = {
    alternative<P2pMessage, 0>("Hello", Record<Hello>{"struct variant P2pMessage::Hello", kHelloFields}),
    alternative<P2pMessage, 1>("GetBlocks", Record<GetBlocks>{"struct variant P2pMessage::GetBlocks", kGetBlocksFields}),
    alternative<P2pMessage, 2>("BlocksResponse",
                               Record<BlocksResponse>{"struct variant P2pMessage::BlocksResponse", kBlocksResponseFields}),
    alternative<P2pMessage, 3>("BroadcastBlock",
                               Record<BroadcastBlock>{"struct variant P2pMessage::BroadcastBlock", kBroadcastBlockFields}),
    alternative<P2pMessage, 4>("BroadcastTx",
                               Record<BroadcastTx>{"struct variant P2pMessage::BroadcastTx", kBroadcastTxFields}),
};
inline constexpr Enum<P2pMessage> kP2pMessage{kP2pAlternatives};

// Decodes input as the named type; nullopt on success, the error otherwise; an unknown name
// gives a data error "unknown type".
inline std::optional<Error> decode_named(std::string_view type, std::span<const std::uint8_t> input) {
  // A generic lambda, because the tables have different types (Record<T> or Enum<T>) and each
  // needs its own instantiation of decode().
  auto run = [&](const auto& table) -> std::optional<Error> {
    auto r = decode(input, table);
    // decode() returns a variant of value or Error. The error is copied out, since r ends with
    // this call; a decoded value is dropped.
    if (auto* e = std::get_if<Error>(&r)) return *e;
    return std::nullopt;
  };
  // Names are compared exactly, including case. The input is not looked at until a name matches,
  // so an unknown type gives the same error whatever the body holds.
  if (type == "TxSubmitRequest") return run(kTxSubmitRequest);
  if (type == "TieredTxSubmitRequest") return run(kTieredTxSubmitRequest);
  if (type == "CheckpointProof") return run(kCheckpointProof);
  if (type == "NoteScanRequest") return run(kNoteScanRequest);
  if (type == "FuzzySyncQuery") return run(kFuzzySyncQuery);
  if (type == "EncryptedVault") return run(kEncryptedVault);
  if (type == "PaymentReceipt") return run(kPaymentReceipt);
  if (type == "P2pMessage") return run(kP2pMessage);
  return Error{ErrorKind::data, "unknown type"};
}

}  // namespace vantorel::json::testing
