// One node end to end, as a client sees it: a mining daemon takes signed transactions over
// POST /v1/tx/submit, commits them in a block on its next tick, serves that block on
// GET /v1/chain/block/{height} and its tip on GET /v1/chain/tip, and refuses the same spend again.
// Also the start-up rule for mining with an interval of 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "daemon/tests/daemon_process.hpp"
#include "daemon/tests/submit_fixture.hpp"
#include "json/reader.hpp"
#include "protocol/block.hpp"
#include "protocol/hex.hpp"
#include "protocol/merkle.hpp"
#include "protocol/tests/tx_fixture.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::optional<std::string>>;

const Env kInfo = {{"VANTOREL_LOG", "info"}, {"NO_COLOR", "1"}};
const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

struct Daemon {
  explicit Daemon(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--bind", "127.0.0.1", "--rpc-port", std::to_string(rpc_port),
                                     "--p2p-port", std::to_string(p2p_port), "--db", dir.file("chain.mdb")};
    args.insert(args.end(), extra.begin(), extra.end());
    process.emplace(VANTOREL_DAEMON_PATH, args, kInfo, dir.path().string());
  }
  testing::TempDir dir;
  std::uint16_t rpc_port = testing::free_port();
  std::uint16_t p2p_port = testing::free_port();
  std::optional<testing::DaemonProcess> process;
};

// The two replies read back, decoded with the JSON reader.
struct TipReply {
  std::uint64_t height = 0;
  std::string tip_hash, state_root;
  std::uint64_t note_count = 0;
};
constexpr json::FieldSpec kTipFields[] = {
    json::field<&TipReply::height>("height"), json::field<&TipReply::tip_hash>("tip_hash"),
    json::field<&TipReply::state_root>("state_root"), json::field<&TipReply::note_count>("note_count")};
constexpr json::Record<TipReply> kTip{"struct ChainTipResponse", kTipFields};

struct RecordReply {
  std::string anchor, nullifier, output_commitment;
  std::uint64_t fee = 0, flags = 0;
};
constexpr json::FieldSpec kRecordFields[] = {
    json::field<&RecordReply::anchor>("anchor"), json::field<&RecordReply::nullifier>("nullifier"),
    json::field<&RecordReply::output_commitment>("output_commitment"), json::field<&RecordReply::fee>("fee"),
    json::field<&RecordReply::flags>("flags")};
constexpr json::Record<RecordReply> kRecord{"struct PublicInputsView", kRecordFields};

struct BlockReply {
  std::uint64_t height = 0;
  std::string previous_hash;
  std::uint64_t timestamp = 0;
  std::string state_root;
  std::uint32_t transactions_count = 0;
  std::string aggregate_proof_hash;
  std::uint64_t total_size_bytes = 0;
  std::vector<RecordReply> public_inputs;
};

template <class T>
T decode_or_fail(const std::string& body, const json::Record<T>& record) {
  auto r = json::decode(body, record);
  EXPECT_TRUE(std::holds_alternative<T>(r)) << body;
  return std::holds_alternative<T>(r) ? std::get<T>(std::move(r)) : T{};
}

// The block body: the scalar fields through the reader, the records one object at a time.
BlockReply decode_block(const std::string& body) {
  struct Head {
    std::uint64_t height = 0;
    std::string previous_hash;
    std::uint64_t timestamp = 0;
    std::string state_root;
    std::uint32_t transactions_count = 0;
    std::string aggregate_proof_hash;
    std::uint64_t total_size_bytes = 0;
  };
  static constexpr json::FieldSpec head_fields[] = {
      json::field<&Head::height>("height"), json::field<&Head::previous_hash>("previous_hash"),
      json::field<&Head::timestamp>("timestamp"), json::field<&Head::state_root>("state_root"),
      json::field<&Head::transactions_count>("transactions_count"),
      json::field<&Head::aggregate_proof_hash>("aggregate_proof_hash"),
      json::field<&Head::total_size_bytes>("total_size_bytes")};
  static constexpr json::Record<Head> head_record{"struct BlockView", head_fields};
  const Head h = decode_or_fail(body, head_record);  // unknown key "public_inputs" is skipped
  BlockReply b{h.height, h.previous_hash, h.timestamp, h.state_root, h.transactions_count,
               h.aggregate_proof_hash, h.total_size_bytes, {}};
  const auto list = body.find(R"("public_inputs":[)");
  EXPECT_NE(list, std::string::npos);
  for (std::size_t at = body.find('{', list); at != std::string::npos; at = body.find('{', at + 1)) {
    b.public_inputs.push_back(decode_or_fail(body.substr(at, body.find('}', at) - at + 1), kRecord));
  }
  return b;
}

// The tree root of the first leaves of a depth-32 tree.
Hash32 root_of(std::vector<Hash32> nodes) {
  const MerkleZeroHashes empty = merkle_zero_hashes();
  if (nodes.empty()) return empty[MERKLE_DEPTH];
  for (unsigned level = 0; level < MERKLE_DEPTH; ++level) {
    std::vector<Hash32> up;
    for (std::size_t i = 0; i < nodes.size(); i += 2) {
      up.push_back(merkle_node_hash(nodes[i], i + 1 < nodes.size() ? nodes[i + 1] : empty[level]));
    }
    nodes = std::move(up);
  }
  return nodes[0];
}

Hash32 hash_from_hex(const std::string& text) {
  Hash32 h{};
  EXPECT_FALSE(hex::decode_into(text, h).has_value()) << text;
  return h;
}

TEST(EndToEnd, SubmittedTransactionsAreMinedServedAndCannotBeSpentAgain) {
  Daemon node({"--mine", "--assemble-interval", "1"});
  ASSERT_TRUE(node.process->wait_for_port(node.rpc_port)) << node.process->stderr_text();
  ASSERT_TRUE(node.process->wait_for_output("INFO vantorel_daemon: Mining node active: assembling blocks every 1s"));
  testing::HttpConnection conn(node.rpc_port);

  // Five spends with different fees.
  std::vector<Transaction> txs;
  for (std::uint64_t i = 0; i < 5; ++i) {
    txs.push_back(tx_fixture::make_transaction({.seed = 40 + i, .output_value = 1000 - i, .fee = 11 + 7 * i, .flags = i}));
  }
  for (const Transaction& tx : txs) {
    const auto r = conn.request("POST", "/v1/tx/submit", submit_fixture::object_body(submit_fixture::fields_for(tx)), kJson);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->body, R"({"status":"accepted","tx_hash":")" + hex::encode(tx.public_inputs.tx_hash()) +
                           R"(","fee":)" + std::to_string(tx.public_inputs.fee) + "}");
  }

  // Wait until every submitted spend is in a block (normally all in block 1; a tick may fall
  // between two submissions).
  TipReply tip;
  const auto deadline = testing::Clock::now() + 20s;
  while (testing::Clock::now() < deadline) {
    const auto r = conn.request("GET", "/v1/chain/tip");
    ASSERT_TRUE(r.has_value());
    tip = decode_or_fail(r->body, kTip);
    if (tip.note_count == txs.size()) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(tip.note_count, txs.size()) << node.process->stdout_text();

  // Read the blocks back and hold each against what was submitted.
  std::map<std::string, const Transaction*> by_nullifier;
  for (const Transaction& tx : txs) by_nullifier[hex::encode(tx.public_inputs.nullifier)] = &tx;
  std::vector<Hash32> leaves;
  Hash32 previous{};
  std::size_t seen = 0;
  for (std::uint64_t h = 1; h <= tip.height; ++h) {
    SCOPED_TRACE("block " + std::to_string(h));
    const auto r = conn.request("GET", "/v1/chain/block/" + std::to_string(h));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->status, 200) << r->body;
    const BlockReply b = decode_block(r->body);
    EXPECT_EQ(b.height, h);
    EXPECT_EQ(b.previous_hash, hex::encode(previous));
    EXPECT_EQ(b.state_root, hex::encode(root_of(leaves)));
    EXPECT_EQ(b.transactions_count, b.public_inputs.size());
    EXPECT_EQ(b.total_size_bytes, 150'128u + 112u * b.public_inputs.size());
    // The block is stored (and served) before the miner writes its line: wait for the line.
    EXPECT_TRUE(node.process->wait_for_output(" INFO vantorel_daemon: Mined Block #" + std::to_string(h) + " with " +
                                              std::to_string(b.public_inputs.size()) + " transactions (" +
                                              std::to_string(b.total_size_bytes) + " bytes)"))
        << node.process->stdout_text();
    std::uint64_t last_fee = UINT64_MAX;
    for (const RecordReply& rec : b.public_inputs) {
      const auto it = by_nullifier.find(rec.nullifier);
      ASSERT_NE(it, by_nullifier.end()) << rec.nullifier;
      const PublicInputs& sent = it->second->public_inputs;
      EXPECT_EQ(rec.anchor, hex::encode(sent.anchor));
      EXPECT_EQ(rec.output_commitment, hex::encode(sent.output_commitment));
      EXPECT_EQ(rec.fee, sent.fee);
      EXPECT_EQ(rec.flags, sent.flags);
      EXPECT_LT(rec.fee, last_fee);  // highest fee first
      last_fee = rec.fee;
      leaves.push_back(sent.output_commitment);
      ++seen;
    }
    // The header as assembled (difficulty and nonce are fixed), so its hash links the next block.
    BlockHeader header;
    header.previous_hash = previous;
    header.height = h;
    header.timestamp = b.timestamp;
    header.state_root = hash_from_hex(b.state_root);
    header.transactions_count = b.transactions_count;
    header.aggregate_proof_hash = hash_from_hex(b.aggregate_proof_hash);
    header.difficulty_bits = 0x1F07FFFF;
    header.nonce = 0;
    previous = header.hash();
  }
  EXPECT_EQ(seen, txs.size());
  EXPECT_EQ(tip.tip_hash, hex::encode(previous));
  EXPECT_EQ(tip.state_root, hex::encode(root_of(leaves)));

  // The same spend again: refused as spent on chain; the chain does not move.
  const auto again = conn.request("POST", "/v1/tx/submit", submit_fixture::object_body(submit_fixture::fields_for(txs[2])), kJson);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, 400);
  EXPECT_EQ(again->body, "Double spend rejected: Nullifier already spent on-chain");
  const auto missing = conn.request("GET", "/v1/chain/block/" + std::to_string(tip.height + 1));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);

  // Idle ticks write nothing: no error line at all.
  EXPECT_EQ(node.process->stdout_text().find("ERROR"), std::string::npos);
  node.process->interrupt();
  const auto status = node.process->wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code == 0);
}

TEST(EndToEnd, MiningWithAZeroIntervalEndsAtStartUp) {
  Daemon miner({"--mine", "--assemble-interval", "0"});
  const auto status = miner.process->wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 1);
  EXPECT_NE(miner.process->stderr_text().find("`period` must be non-zero."), std::string::npos)
      << miner.process->stderr_text();
  EXPECT_EQ(miner.process->stdout_text().find("Vantorel RPC server listening"), std::string::npos);

  // Without --mine the same interval is harmless.
  Daemon plain({"--assemble-interval", "0"});
  EXPECT_TRUE(plain.process->wait_for_port(plain.rpc_port)) << plain.process->stderr_text();
}

}  // namespace
}  // namespace vantorel
