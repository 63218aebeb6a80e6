// The wallet with a real mining daemon: a submitted transaction pays an address derived from a
// vault that vantorel_cli created; receipt-verify confirms that note on the daemon's database
// while the daemon keeps running and writing it, and refuses it with the amount changed by one;
// the daemon commands print what the daemon serves.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "daemon/tests/submit_fixture.hpp"
#include "protocol/hex.hpp"
#include "protocol/tests/tx_fixture.hpp"
#include "storage/tests/store_test_util.hpp"
#include "wallet/account.hpp"
#include "wallet/receipt.hpp"
#include "wallet/tests/cli_harness.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::run_cli;

// Runs the real daemon and the real command-line wallet as separate processes that share one
// database file. MiningDaemon starts a node on free ports with a temporary database; a test waits
// for its port, submits a transaction over HTTP and waits until the tip counts the note. It then
// writes a receipt from the same transaction and has the CLI check it against the live file. The
// first test follows one payment through the commands, and the second keeps several readers busy
// while blocks are mined, then stops the daemon and checks the stored tree.
const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

// Construction only launches the process, so callers must wait for the RPC port before sending
// requests. Member order matters: db is built from dir, the constructor body needs db and
// rpc_port, and process, declared last, is destroyed first, before the directory that holds its
// database.
struct MiningDaemon {
  MiningDaemon() {
    process.emplace(VANTOREL_DAEMON_PATH,
                    std::vector<std::string>{"--bind", "127.0.0.1", "--rpc-port", std::to_string(rpc_port),
                                             "--p2p-port", std::to_string(testing::free_port()), "--db", db.string(),
                                             "--mine", "--assemble-interval", "1"},
                    testing::Env{{"VANTOREL_LOG", "info"}, {"NO_COLOR", "1"}});
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(rpc_port); }
  // Gives an empty string when there is no response, which lets wait_notes treat an unanswered
  // poll as "not yet" and try again.
  std::string get(const std::string& target) const {
    const auto r = testing::http_request(rpc_port, "GET", target);
    return r ? r->body : "";
  }
  // Waits until the tip reports `count` notes.
  bool wait_notes(std::uint64_t count) const {
    const auto deadline = testing::Clock::now() + 60s;
    // The closing brace makes the number match as a whole: a wait for 1 looks for "note_count":1}
    // and is not satisfied by 10. It also relies on note_count being the last field of the tip.
    const std::string want = "\"note_count\":" + std::to_string(count) + "}";
    while (testing::Clock::now() < deadline) {
      if (get("/v1/chain/tip").ends_with(want)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Returns void because the ASSERT macros require it. A failed assertion leaves only this
  // function, and the calling test runs on.
  void submit(const Transaction& tx) const {
    const auto r = testing::http_request(rpc_port, "POST", "/v1/tx/submit",
                                         submit_fixture::object_body(submit_fixture::fields_for(tx)), kJson);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->status, 200) << r->body;
  }

  testing::TempDir dir;
  std::filesystem::path db = dir.file("chain.mdb");
  std::uint16_t rpc_port = testing::free_port();
  std::optional<testing::DaemonProcess> process;
};

// The full address of the account in a vault, from the public key `address` prints.
AccountAddress vault_address(const std::string& vault, const std::string& password) {
  // The result must stay in a named variable, because the match returned by the lambda holds
  // iterators into shown.out.
  const auto shown = run_cli({"address", vault, password});
  const std::smatch m = [&] {
    std::smatch x;
    std::regex_search(shown.out, x, std::regex("Raw Public Key Hex:  ([0-9a-f]{5972})\n"));
    return x;
  }();
  EXPECT_EQ(m.size(), 2u) << shown.out << shown.err;
  // ASSERT cannot be used in a function that returns a value, so a missing key is reported by the
  // EXPECT above and an all-default address is returned.
  if (m.size() != 2) return {};
  // The pattern admits exactly 5972 hex digits, which decode to 5972 / 2 = 2986 bytes, the fixed
  // length of the span below.
  const Bytes key = std::get<Bytes>(hex::decode(m[1].str()));
  return derive_address(Mayo3PublicKey::from_bytes(std::span<const std::uint8_t, 2986>(key.data(), 2986)));
}

// A signed spend of the fixture key whose output note pays `owner`.
Transaction paying(const AccountAddress& owner, std::uint64_t seed, std::uint64_t value) {
  // Signing is left off because the output note is replaced on the next line; seal must come last,
  // when the note is final.
  Transaction tx = tx_fixture::make_transaction({.seed = seed, .output_value = value, .fee = 10, .sign = false});
  tx.output_note = Note(owner, value, tx_fixture::derive_test_bytes("wallet e2e blinding", seed));
  tx_fixture::seal(tx);
  return tx;
}

// The amount is passed separately from the transaction, so a test can write a receipt that claims
// a different sum from the one paid.
std::string write_receipt(const std::filesystem::path& path, const Transaction& tx, const std::string& recipient,
                          std::uint64_t amount) {
  const wallet::PaymentReceipt r{hex::encode(tx.public_inputs.tx_hash()), recipient, amount,
                                 hex::encode(tx.output_note.blinding), hex::encode(tx.public_inputs.output_commitment),
                                 "7468616e6b73"};
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // CLI process opens it.
  std::ofstream(path) << wallet::receipt_to_json(r);
  return path.string();
}

TEST(WalletEndToEnd, ReceiptOfAMinedPaymentVerifiesOnTheRunningDaemonsDatabase) {
  testing::TempDir home;
  const std::string vault = home.file("vault.json").string();
  ASSERT_TRUE(run_cli({"new-vault", vault, "pw"}).ok());
  const AccountAddress owner = vault_address(vault, "pw");
  const std::string shown = wallet::fmt_display(owner);

  MiningDaemon node;
  ASSERT_TRUE(node.process->wait_for_port(node.rpc_port)) << node.process->stderr_text();
  const Transaction tx = paying(owner, 1, 777);
  node.submit(tx);
  // An accepted submission is not yet a mined one; the receipt can be confirmed only once the note
  // is counted in the chain.
  ASSERT_TRUE(node.wait_notes(1)) << node.process->stdout_text();

  const std::string receipt = write_receipt(home.file("receipt.json"), tx, shown, 777);
  const std::string owner_hex = hex::encode(owner);
  const auto verified = run_cli({"receipt-verify", receipt, owner_hex, node.db.string()});
  ASSERT_TRUE(verified.ok()) << verified.err;
  EXPECT_EQ(verified.out, "Receipt Verified: Payment of 777 TLVN to " + shown + " confirmed on-chain!\n");
  // Everything but the amount is the same as in the receipt just confirmed, so the refusal must
  // come from 778 standing in place of 777.
  const std::string changed = write_receipt(home.file("changed.json"), tx, shown, 778);
  const auto refused = run_cli({"receipt-verify", changed, owner_hex, node.db.string()});
  EXPECT_EQ(refused.out, "Receipt Invalid: Commitment not found or parameters do not match.\n");
  EXPECT_EQ(refused.status.code, 1);

  // balance and history read the daemon's file too.
  const auto balance = run_cli({"balance", vault, node.db.string(), "pw"});
  EXPECT_EQ(balance.out, "Account Address:   " + shown + "\nSpendable Balance: 0 atomic TLVN\n") << balance.err;

  // The daemon commands print exactly what the daemon serves.
  const std::string tip = node.get("/v1/chain/tip");
  EXPECT_EQ(run_cli({"rpc-tip", node.url() + "/"}).out, "Chain Tip: " + tip + "\n");
  // The extra slashes must not disturb the request, yet the message repeats the URL as it was
  // typed.
  EXPECT_EQ(run_cli({"checkpoint-sync", node.url() + "//"}).out,
            "Connecting to " + node.url() + "// for light-client checkpoint verification...\nVerified Light "
            "Checkpoint: " + tip + "\nState Continuity: Verified state root and fast-sync validity without "
            "downloading archival blocks.\n");
  // The body sent here has the quote already escaped, while the CLI below is given the plain a"b
  // and must do its own escaping to get the same answer.
  const auto direct = testing::http_request(node.rpc_port, "POST", "/v1/wallet/notes/scan",
                                            R"({"address":"a\"b"})", kJson);
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(run_cli({"rpc-balance", node.url(), "a\"b"}).out, "Scan result: " + direct->body + "\n");

  node.process->interrupt();
  ASSERT_TRUE(node.process->wait_exit().has_value());
}

TEST(WalletEndToEnd, ReadersNeitherBlockNorDamageAMiningDaemonsFile) {
  MiningDaemon node;
  ASSERT_TRUE(node.process->wait_for_port(node.rpc_port)) << node.process->stderr_text();
  // No vault is needed for this owner, since receipt-verify takes the address as hex.
  const AccountAddress owner = testing::test_hash("live owner", 0);
  testing::TempDir home;
  std::vector<Transaction> txs;
  std::vector<std::string> receipts;
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    // One payment per round, each in its own block; the wallet reads the file the whole time.
    txs.push_back(paying(owner, 100 + round, 1000 + round));
    node.submit(txs.back());
    // Written before the readers start, because they use the receipts vector by reference and it
    // must not grow under them.
    receipts.push_back(write_receipt(home.file("r" + std::to_string(round) + ".json"), txs.back(), "r", 1000 + round));
    std::vector<std::thread> readers;
    // The threads only count surprises; the total is checked on the main thread after they have
    // joined.
    std::atomic<int> unexpected{0};
    for (int i = 0; i < 3; ++i) {
      readers.emplace_back([&, i] {
        // The earlier payments are committed: they verify whatever the daemon is doing.
        for (int k = 0; k < round; ++k) {
          const auto r = run_cli({"receipt-verify", receipts[k], hex::encode(owner), node.db.string()});
          if (!r.ok() || r.out.rfind("Receipt Verified", 0) != 0) ++unexpected;
        }
        // This round's payment may be committed yet or not: verified (0) or not found (1).
        if (i == 0) {
          const auto r = run_cli({"receipt-verify", receipts[round], hex::encode(owner), node.db.string()});
          const bool verified = r.ok() && r.out.starts_with("Receipt Verified");
          // Exit code, empty error output and exact text must all fit, so a failure to open or
          // read the database is not mistaken for a payment still waiting to be mined.
          const bool not_yet = r.status.exited && r.status.code == 1 && r.err.empty() &&
                               r.out == "Receipt Invalid: Commitment not found or parameters do not match.\n";
          if (!verified && !not_yet) ++unexpected;
        }
      });
    }
    // Joining comes before the assertion below, which may return from the test: destroying a
    // thread that is still joinable would terminate the program.
    for (auto& t : readers) t.join();
    EXPECT_EQ(unexpected.load(), 0) << "round " << round;
    // Ending each round with its note counted is what makes the payment a settled one for the next
    // round's readers, and it fixes the order of the notes.
    ASSERT_TRUE(node.wait_notes(round + 1)) << node.process->stdout_text();
  }
  node.process->interrupt();
  const auto status = node.process->wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code == 0);
  EXPECT_EQ(node.process->stdout_text().find("ERROR"), std::string::npos) << node.process->stdout_text();

  // The file is whole: every payment is a leaf under the stored root.
  const ChainStore store = testing::open_ok(node.db);
  std::vector<Hash32> leaves;
  // Submission order is also leaf order, since each payment was counted before the next was sent;
  // the reference root is built from the leaves in this order.
  for (const Transaction& tx : txs) leaves.push_back(tx.public_inputs.output_commitment);
  EXPECT_EQ(store.read_note_count().value(), leaves.size());
  EXPECT_EQ(store.read_state_root().value(), testing::reference_root(leaves));
  for (std::size_t i = 0; i < txs.size(); ++i) {
    // Every receipt is checked once more with the daemon gone, including the last round's, which
    // the readers were allowed to miss.
    const auto r = run_cli({"receipt-verify", receipts[i], hex::encode(owner), node.db.string()});
    EXPECT_EQ(r.out.rfind("Receipt Verified: Payment of " + std::to_string(1000 + i), 0), 0u) << r.out;
  }
}

}  // namespace
}  // namespace vantorel
