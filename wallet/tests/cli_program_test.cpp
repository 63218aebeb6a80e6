// vantorel_cli as a user runs it: the banner and usage lines, the password sources, vaults,
// balance and history, receipts, and the three daemon commands against a fake daemon that checks
// the request bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "protocol/hex.hpp"
#include "protocol/note.hpp"
#include "storage/tests/store_test_util.hpp"
#include "wallet/account.hpp"
#include "wallet/receipt.hpp"
#include "wallet/tests/cli_harness.hpp"

namespace vantorel {
namespace {

using testing::run_cli;

// Reads in binary so that bytes compare exactly; a file that cannot be opened gives the empty
// text, not an error.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces an existing file. The stream is closed on return, so a program started next sees the
// whole text.
void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

const std::string kRule(80, '=');

TEST(CliProgram, BannerForNoOrUnknownCommand) {
  const std::string banner =
      "\n" + kRule + "\n          VANTOREL POST-QUANTUM SHIELDED CLI WALLET (MAYO-3)\n" + kRule +
      "\nCommands:\n"
      "  new-vault <vault.json> [password|-]      Create an encrypted vault (pass '-' or set VANTOREL_WALLET_PASSWORD)\n"
      "  address <vault.json> [password|-]        Display your public MAYO-3 account address\n"
      "  balance <vault.json> <db_path> [pass|-]  Query spendable balance from local storage\n"
      "  history <vault.json> <db_path> [pass|-]  Display note history and unspent/spent status\n"
      "  receipt-export <receipt.json>            Format and display a selective payment receipt\n"
      "  receipt-verify <receipt.json> <recip_hex> <db_path>  Cryptographically verify a payment receipt\n"
      "  checkpoint-sync [daemon_url]             Fast light-client sync against verified checkpoint\n"
      "  rpc-tip [daemon_url]                     Query canonical chain tip via RPC (default: http://127.0.0.1:8545)\n"
      "  rpc-balance <daemon_url> <address>       Query address note synchronization via RPC daemon\n" +
      kRule + "\n\n";
  // Besides no arguments at all, this covers a known name in the wrong case, a word that is no
  // command, and an empty name. They get the same banner on standard output.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"New-Vault", "x"}, {"help"}, {""}}) {
    const auto r = run_cli(args);
    EXPECT_TRUE(r.status.exited);
    EXPECT_EQ(r.status.code, 2);  // a usage error
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "");
  }
  // Descriptions start in column 44 (56 on the receipt-verify line).
  std::istringstream lines(banner);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    if (n >= 6 && n <= 14) {
      // The search for two spaces starts at index 2 to skip the indent, so it finds the gap after
      // the syntax. The first non-space after that gap is the description, and adding 1 turns the
      // index into a column: index 43 is column 44.
      const std::size_t col = line.find_first_not_of(' ', line.find("  ", 2)) + 1;
      EXPECT_EQ(col, n == 11 ? 56u : 44u) << line;
    }
  }
  // Nine command lines, the five before them, the closing rule and the final empty line make 16.
  EXPECT_EQ(n, 16);
}

TEST(CliProgram, TooFewArgumentsPrintTheCommandsLine) {
  // Each case is one argument short of what its command needs, so it sits right at the limit. The
  // wording differs by command: some print an error, others a usage line.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"new-vault"}, "Error: Missing vault_path\n"},
      {{"address"}, "Error: Missing vault_path\n"},
      {{"balance", "v.json"}, "Error: Missing vault_path or db_path\n"},
      {{"history", "v.json"}, "Usage: vantorel-cli history <vault.json> <db_path> [password|-]\n"},
      {{"receipt-export"}, "Usage: vantorel-cli receipt-export <receipt.json>\n"},
      {{"receipt-verify", "r.json", "00"},
       "Usage: vantorel-cli receipt-verify <receipt.json> <recipient_addr_hex> <db_path>\n"},
      {{"rpc-balance", "http://127.0.0.1:1"}, "Usage: vantorel-cli rpc-balance <daemon_url> <address>\n"},
  };
  testing::TempDir dir;
  for (const auto& [args, line] : cases) {
    // The temporary directory is the working directory, so a file created under a relative name
    // such as v.json would turn up in the check after the loop.
    const auto r = run_cli(args, "", {}, dir.path().string());
    EXPECT_TRUE(r.status.exited);
    EXPECT_EQ(r.status.code, 2) << args[0];
    EXPECT_EQ(r.out, line);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // no file written, no prompt shown
}

// ---- Vaults and passwords -------------------------------------------------------------------

struct Vault {
  // The order of the members matters: path is initialised from dir, so dir must be declared first.
  testing::TempDir dir;
  std::string path = dir.file("vault.json").string();
};

// Checks the whole output of new-vault and returns the address it printed. A mismatch is recorded
// as a test failure and gives the empty string, so the caller carries on.
std::string created_address(const testing::CliRun& r, const std::string& path) {
  // The path goes into a regular expression, so its special characters are escaped first:
  // vault.json becomes vault\.json, where the dot matches a dot and nothing else.
  const std::regex re("New encrypted vault created successfully at '" + std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                      "'\nMAYO-3 Address: (tlvn_m3_[0-9a-f]{16})\n");
  std::smatch m;
  EXPECT_TRUE(std::regex_match(r.out, m, re)) << r.out;
  // A failed match leaves m without groups, so the size is tested before group 1 is read.
  return m.size() > 1 ? m[1].str() : "";
}

TEST(CliProgram, NewVaultThenAddressWithTheSamePassword) {
  Vault v;
  const auto made = run_cli({"new-vault", v.path, "correct horse"});
  ASSERT_TRUE(made.ok()) << made.err;
  const std::string addr = created_address(made, v.path);
  const std::string text = read_file(v.path);
  // Pins the whole file, including the key order and the missing final line feed. The digit counts
  // fix the sizes: 32 digits are a 16-byte salt, 24 a 12-byte nonce, and 96 are 48 bytes, which is
  // room for 32 sealed bytes and a 16-byte Poly1305 tag.
  EXPECT_TRUE(std::regex_match(text, std::regex("\\{\n  \"version\": 1,\n  \"kdf\": \"argon2id_chacha20poly1305\",\n"
                                                "  \"salt_hex\": \"[0-9a-f]{32}\",\n  \"nonce_hex\": \"[0-9a-f]{24}\",\n"
                                                "  \"ciphertext_hex\": \"[0-9a-f]{96}\"\n\\}")))
      << text;
  struct stat st {};
  ASSERT_EQ(::stat(v.path.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions; 0600 lets the owner read and
  // write and gives nobody else access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto shown = run_cli({"address", v.path, "correct horse"});
  ASSERT_TRUE(shown.ok()) << shown.err;
  // The key is printed in full, two digits a byte: 5972 digits for 2986 bytes.
  const std::regex re("MAYO-3 Address:      (tlvn_m3_[0-9a-f]{16})\nRaw Public Key Hex:  ([0-9a-f]{5972})\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(shown.out, m, re)) << shown.out.substr(0, 200);
  EXPECT_EQ(m[1].str(), addr);
  // The printed address is the start of derive_address of the printed key.
  const Bytes key = std::get<Bytes>(hex::decode(m[2].str()));
  // The address is derived again from the printed key, which ties the two output lines together.
  // The comparison covers the eight bytes that the printed form shows.
  const AccountAddress full = derive_address(Mayo3PublicKey::from_bytes(std::span<const std::uint8_t, 2986>(key.data(), 2986)));
  EXPECT_EQ(wallet::fmt_display(full), addr);
}

TEST(CliProgram, WrongPasswordEndsWithIncorrectPassword) {
  Vault v;
  ASSERT_TRUE(run_cli({"new-vault", v.path, "right"}).ok());
  // The three commands that open an existing vault must fail in the same way, with nothing on
  // standard output.
  for (const std::string cmd : {"address", "balance", "history"}) {
    std::vector<std::string> args = {cmd, v.path};
    // balance and history take the database path between the vault and the password; address has
    // no such argument.
    if (cmd != "address") args.push_back(v.dir.file("db.mdb").string());
    args.push_back("wrong");
    const auto r = run_cli(args);
    EXPECT_TRUE(r.status.exited);
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "incorrect password: DecryptionError\n");
  }
  EXPECT_FALSE(std::filesystem::exists(v.dir.file("db.mdb")));  // the vault is opened first
}

TEST(CliProgram, NewVaultRefusesAnExistingPathAndLeavesItUntouched) {
  Vault v;
  ASSERT_TRUE(run_cli({"new-vault", v.path, "first"}).ok());
  // Kept from before the second attempt, so the comparison below shows that not a byte of the
  // vault changed.
  const std::string before = read_file(v.path);
  const auto again = run_cli({"new-vault", v.path, "second"});
  EXPECT_EQ(again.status.code, 1);
  EXPECT_EQ(again.out, "");
  // Code 17 comes from creating the file exclusively: an existing path makes the creation itself
  // fail, so there is no gap between a check and the write.
  EXPECT_EQ(again.err, "failed to write vault file: Error { category: \"system\", code: 17, message: \"File exists\" }\n");
  EXPECT_EQ(read_file(v.path), before);
  // The first password still opens the vault, so the refused attempt did not reseal it.
  EXPECT_TRUE(run_cli({"address", v.path, "first"}).ok());

  // A symbolic link at the path is refused as well, and its target is not written.
  const auto link = v.dir.file("link.json");
  // The link dangles on purpose. A plain create would follow it and make target.json, while an
  // exclusive create refuses the link itself.
  std::filesystem::create_symlink(v.dir.file("target.json"), link);
  EXPECT_EQ(run_cli({"new-vault", link.string(), "x"}).status.code, 1);
  EXPECT_FALSE(std::filesystem::exists(v.dir.file("target.json")));
}

TEST(CliProgram, PasswordSourcesInOrder) {
  Vault v;
  // The variable wins over the argument.
  ASSERT_TRUE(run_cli({"new-vault", v.path, "from-arg"}, "", {{"VANTOREL_WALLET_PASSWORD", " from env "}}).ok());
  // The dash asks for the prompt, but the variable comes first. Standard input is empty here, so a
  // prompt would have given the empty password and failed to open the vault.
  EXPECT_TRUE(run_cli({"address", v.path, "-"}, "", {{"VANTOREL_WALLET_PASSWORD", " from env "}}).ok());
  // run_cli removes the variable when a call does not set it, so this password comes from the
  // argument, with both spaces kept.
  EXPECT_TRUE(run_cli({"address", v.path, " from env "}).ok());  // the value was taken untrimmed
  // The argument given at creation was ignored, so it does not open the vault.
  EXPECT_EQ(run_cli({"address", v.path, "from-arg"}).status.code, 1);

  // An empty variable does not count: the argument is used, or the prompt; the prompt's line
  // is trimmed of white space.
  Vault plain;
  ASSERT_TRUE(run_cli({"new-vault", plain.path, "pw"}).ok());
  // The variable is set but empty and there is no argument, so the line is read from standard
  // input. The tab, spaces, carriage return and line feed around it are trimmed, leaving "pw".
  const auto prompted = run_cli({"address", plain.path}, "\t pw \r\n", {{"VANTOREL_WALLET_PASSWORD", ""}});
  EXPECT_TRUE(prompted.ok()) << prompted.err;
  // rfind with position 0 tests for a prefix. The output follows the prompt on the same line,
  // because standard input is a pipe here and the line feed that ends a hidden entry is printed
  // for a terminal only.
  EXPECT_EQ(prompted.out.rfind("Enter wallet password: MAYO-3 Address:      tlvn_m3_", 0), 0u) << prompted.out;
  // U+3000 is white space outside ASCII, so this shows that trimming follows Unicode. The second
  // input line must not become part of the password.
  const auto dash = run_cli({"address", plain.path, "-"}, "\u3000 pw\nnext line\n");
  EXPECT_TRUE(dash.ok()) << dash.err;

  // The empty password: an empty line (or no input at all) seals and opens like any other.
  Vault empty;
  // The dash leads to the prompt, and a lone line feed trims to the empty password.
  const auto made = run_cli({"new-vault", empty.path, "-"}, "\n");
  ASSERT_TRUE(made.ok()) << made.err;
  EXPECT_EQ(made.out.rfind("Enter wallet password: New encrypted vault created", 0), 0u);
  // An empty argument counts as a given password, so there is no prompt.
  EXPECT_TRUE(run_cli({"address", empty.path, ""}).ok());
  // Without an argument the prompt is shown, and the immediate end of input gives the empty
  // password too.
  EXPECT_TRUE(run_cli({"address", empty.path}, "").ok());
  // Arguments are not trimmed, so a single space is a different password from the empty one.
  EXPECT_EQ(run_cli({"address", empty.path, " "}).status.code, 1);
}

TEST(CliProgram, PromptComesBeforeTheMissingVaultIsReported) {
  testing::TempDir dir;
  // The password is asked for before the vault file is read, so even a path that does not exist
  // gets as far as the prompt.
  const auto r = run_cli({"address", dir.file("none.json").string()}, "pw\n");
  EXPECT_EQ(r.status.code, 1);
  // The prompt has no line feed of its own, and the error goes to standard error, so standard
  // output holds the prompt alone.
  EXPECT_EQ(r.out, "Enter wallet password: ");
  EXPECT_EQ(r.err,
            "failed to read vault file: Error { category: \"system\", code: 2, message: \"No such file or directory\" }\n");
}

TEST(CliProgram, PasswordLineThatIsNotUtf8EndsAtOnce) {
  Vault v;
  // The byte 0xFF cannot occur in UTF-8. The line is refused before a vault is written, so no file
  // is sealed under a password that could not be typed as text again.
  const auto r = run_cli({"new-vault", v.path}, "\xff\xfe\n");
  EXPECT_EQ(r.status.code, 1);
  EXPECT_EQ(r.err, "failed to read password from stdin: Error { category: \"utf8\", code: 1, message: \"stream did not "
                   "contain valid UTF-8\" }\n");
  EXPECT_FALSE(std::filesystem::exists(v.path));
}

TEST(CliProgram, VaultFileFaults) {
  Vault v;
  // Well-formed JSON with just the version, so the first missing field is kdf. The text is 13
  // characters long, and the reported column is that of its closing brace.
  write_file(v.path, "{\"version\":1}");
  auto r = run_cli({"address", v.path, "pw"});
  EXPECT_EQ(r.status.code, 1);
  EXPECT_EQ(r.err, "failed to parse vault: Serialization(Error { kind: data, message: \"missing field `kdf` at line 1 "
                   "column 13\" })\n");
  // 0xC3 opens a two-byte sequence, and "(" is not a continuation byte. The file is refused while
  // it is read as text, before any JSON parsing, so the message is the read error.
  write_file(v.path, "\xc3(");
  r = run_cli({"address", v.path, "pw"});
  EXPECT_EQ(r.err, "failed to read vault file: Error { category: \"utf8\", code: 1, message: \"stream did not contain "
                   "valid UTF-8\" }\n");
}

TEST(CliProgram, BalanceAndHistoryOnAnExistingDatabase) {
  Vault v;
  const auto made = run_cli({"new-vault", v.path, "pw"});
  ASSERT_TRUE(made.ok());
  const std::string addr = created_address(made, v.path);
  // balance and history open an existing file only, so the test creates the database. The returned
  // store is dropped at once and does not stay open while the program runs.
  const auto db = v.dir.file("chain.mdb");
  (void)testing::open_ok(db);
  const auto balance = run_cli({"balance", v.path, db.string(), "pw"});
  ASSERT_TRUE(balance.ok()) << balance.err;
  // A new account on a new chain owns nothing, and the address must be the one printed when the
  // vault was made.
  EXPECT_EQ(balance.out, "Account Address:   " + addr + "\nSpendable Balance: 0 atomic TLVN\n");
  const auto history = run_cli({"history", v.path, db.string(), "pw"});
  ASSERT_TRUE(history.ok()) << history.err;
  EXPECT_EQ(history.out, "\n" + kRule + "\n                       WALLET NOTE & TRANSACTION HISTORY\n" + kRule +
                             "\nAccount Address:          " + addr +
                             "\nTotal Spendable Balance:  0 atomic TLVN\nTracked Notes Count:      0\n\n" + kRule + "\n\n");

  // A database path that cannot be opened ends at once.
  const auto bad = run_cli({"balance", v.path, v.dir.path().string(), "pw"});
  EXPECT_EQ(bad.status.code, 1);
  // The path given is the temporary directory itself, which exists but is no file. Just the start
  // of the message is compared, up to the code.
  EXPECT_EQ(bad.err.rfind("failed to open database: Db(DbFailure { code: 21, ", 0), 0u) << bad.err;
}

TEST(CliProgram, DamagedDatabaseEndsWithTheOpenFailureLine) {
  Vault v;
  ASSERT_TRUE(run_cli({"new-vault", v.path, "pw"}).ok());
  const auto written = v.dir.file("written.mdb");
  testing::write_chain(written, 3, 40);
  const auto db = v.dir.file("chain.mdb");
  // The damage is done to a compacted copy, after the chain has been written and copied intact.
  testing::compact_copy(written, db);
  Bytes image = testing::file_bytes(db);
  // Overwrites one 16-bit field in a leaf page with the value of another page kind and leaves the
  // rest of the image as it was.
  testing::set_u16(image, testing::page_of_kind(image, testing::kLeafPage) + 10, testing::kOverflowPage);
  testing::put_file_bytes(db, image);

  const auto balance = run_cli({"balance", v.path, db.string(), "pw"});
  // The damage must end as an ordinary failure: an exit with status 1, no partial output and one
  // message on standard error.
  EXPECT_EQ(balance.status.code, 1);
  EXPECT_TRUE(balance.out.empty()) << balance.out;
  EXPECT_EQ(balance.err.rfind("failed to open database: Db(DbFailure { code: 0, message: \"database file is damaged: ",
                              0),
            0u)
      << balance.err;
}

// ---- Receipts -------------------------------------------------------------------------------

struct ReceiptChain {
  // The order of the members matters here too: db is built from dir, and commitment from the
  // owner, amount and blinding declared above it.
  testing::TempDir dir;
  std::filesystem::path db = dir.file("chain.mdb");
  AccountAddress owner = testing::test_hash("owner", 1);
  Hash32 blinding = testing::test_hash("blinding", 1);
  std::uint64_t amount = 1234;
  Hash32 commitment = Note(owner, amount, blinding).commitment();

  ReceiptChain() {
    // The receipt's commitment is the second of the three in the block, so a check has to pass
    // another leaf before it finds this one. The store is local to the constructor and gone before
    // a test runs the program.
    const ChainStore store = testing::open_ok(db);
    testing::apply_ok(store, testing::make_block(1, {{testing::test_hash("n", 0), testing::test_hash("c", 0)},
                                                     {testing::test_hash("n", 1), commitment},
                                                     {testing::test_hash("n", 2), testing::test_hash("c", 2)}}));
  }
  wallet::PaymentReceipt receipt() const {
    // The hash, recipient and memo are deliberately not hex: the check carries these three texts
    // without decoding them, so a receipt like this must still verify.
    return {"not-hex tx", "someone else's text", amount, hex::encode(blinding), hex::encode(commitment), "memo!"};
  }
  std::string write(const wallet::PaymentReceipt& r, const std::string& name = "receipt.json") const {
    const auto path = dir.file(name);
    // Writing under the same name replaces the earlier receipt. Tests that need several at once
    // must pass different names.
    write_file(path, wallet::receipt_to_json(r));
    return path.string();
  }
};

TEST(CliProgram, ReceiptExportPrintsThePrettyForm) {
  ReceiptChain c;
  const std::string path = c.dir.file("r.json").string();
  // The array form, with white space around it and an escaped quote inside. The short hex values
  // pass because an export parses the receipt but does not check it.
  write_file(path, R"(  ["t\"x", "rcpt", 5, "bb", "cc", "mm"]  )");
  const auto r = run_cli({"receipt-export", path});
  ASSERT_TRUE(r.ok()) << r.err;
  // Whatever form was read, the output is the object with its keys in table order, and the quote
  // is escaped again.
  EXPECT_EQ(r.out, "\n=== SELECTIVE DISCLOSURE PAYMENT RECEIPT ===\n{\n  \"tx_hash_hex\": \"t\\\"x\",\n  \"recipient\": "
                   "\"rcpt\",\n  \"amount\": 5,\n  \"blinding_hex\": \"bb\",\n  \"output_commitment_hex\": \"cc\",\n  "
                   "\"memo_hex\": \"mm\"\n}\n");
  // The amount is an unsigned integer, so -1 is refused while parsing, and the message starts with
  // the name of the field.
  write_file(path, R"({"tx_hash_hex":"","recipient":"","amount":-1,"blinding_hex":"","output_commitment_hex":"","memo_hex":""})");
  const auto neg = run_cli({"receipt-export", path});
  EXPECT_EQ(neg.status.code, 1);
  EXPECT_EQ(neg.err.rfind("failed to parse receipt: Error { kind: data, message: \"amount: invalid value: integer `-1`", 0), 0u)
      << neg.err;
  const auto missing = run_cli({"receipt-export", c.dir.file("none.json").string()});
  EXPECT_EQ(missing.err.rfind("failed to read receipt file: Error { category: \"system\", code: 2,", 0), 0u);
}

TEST(CliProgram, ReceiptVerifyResults) {
  ReceiptChain c;
  const std::string owner_hex = hex::encode(c.owner);
  auto verify = [&](const wallet::PaymentReceipt& r, const std::string& recipient) {
    // Each call rewrites receipt.json and runs the program at once, so reusing the name does no
    // harm.
    return run_cli({"receipt-verify", c.write(r), recipient, c.db.string()});
  };
  auto r = verify(c.receipt(), owner_hex);
  ASSERT_TRUE(r.ok()) << r.err;
  // The name shown is the receipt's own recipient text. The address that was checked is the one
  // from the command line.
  EXPECT_EQ(r.out, "Receipt Verified: Payment of 1234 TLVN to someone else's text confirmed on-chain!\n");

  // Hex digits in the recipient argument may be upper case; the decoded address is the same.
  std::string upper = owner_hex;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(verify(c.receipt(), upper).out.rfind("Receipt Verified", 0), 0u);

  const std::string invalid = "Receipt Invalid: Commitment not found or parameters do not match.\n";
  auto more = c.receipt();
  more.amount += 1;
  // Either change, 1235 instead of 1234 or another owner, gives the rebuilt note a different
  // commitment. That is a result of false, not an error, yet the program still exits with status
  // 1.
  for (const auto& r_invalid : {verify(more, owner_hex), verify(c.receipt(), hex::encode(testing::test_hash("owner", 2)))}) {
    EXPECT_EQ(r_invalid.out, invalid);
    EXPECT_EQ(r_invalid.status.code, 1);
  }

  // One fault for each decoding error. Dropping a digit leaves 63, an odd number; cutting to 62
  // leaves valid hex of 31 bytes; and "g" is not a hex digit.
  const std::vector<std::pair<std::function<void(wallet::PaymentReceipt&)>, std::string>> errors = {
      {[](auto& x) { x.blinding_hex.pop_back(); }, "Invalid blinding hex"},
      {[](auto& x) { x.blinding_hex.resize(62); }, "Invalid blinding length"},
      {[](auto& x) { x.output_commitment_hex[5] = 'g'; }, "Invalid commitment hex"},
  };
  for (const auto& [spoil, text] : errors) {
    // A fresh copy each round, so that the faults do not add up and hide one another.
    auto bad = c.receipt();
    spoil(bad);
    const auto out = verify(bad, owner_hex);
    EXPECT_EQ(out.status.code, 1) << text;
    // Verification errors go to standard output with their own prefix, apart from the line for an
    // invalid receipt.
    EXPECT_EQ(out.out, "Receipt Verification Error: " + text + "\n");
  }
}

TEST(CliProgram, ReceiptVerifyRecipientLengths) {
  ReceiptChain c;
  const std::string path = c.write(c.receipt());
  const std::string db = c.dir.file("other.mdb").string();
  // 62 digits are well-formed hex but decode to 31 bytes, one short of an address.
  const auto short_one = run_cli({"receipt-verify", path, std::string(62, 'a'), db});
  EXPECT_EQ(short_one.status.code, 1);
  EXPECT_EQ(short_one.out, "Error: Recipient address must be 32 bytes\n");
  EXPECT_FALSE(std::filesystem::exists(db));  // checked before the database is opened

  // Malformed hex is reported on standard error, whereas a wrong length goes to standard output,
  // so the empty output is checked as well.
  const auto odd = run_cli({"receipt-verify", path, std::string(63, 'a'), db});
  EXPECT_EQ(odd.status.code, 1);
  EXPECT_EQ(odd.out, "");
  EXPECT_EQ(odd.err, "invalid recipient hex: Odd number of digits\n");
  // The length is even, so the check gets as far as the digits; positions count from zero, which
  // puts "z" at 1.
  const auto letter = run_cli({"receipt-verify", path, "0z", db});
  EXPECT_EQ(letter.err, "invalid recipient hex: Invalid character 'z' at position 1\n");

  // A fresh database has no notes: the result is false.
  (void)testing::open_ok(db);
  // The receipt matches its owner, so the commitment comparison passes and the note count of 0
  // decides. The printed line is the same as for a mismatch.
  const auto fresh = run_cli({"receipt-verify", path, hex::encode(c.owner), db});
  EXPECT_EQ(fresh.out, "Receipt Invalid: Commitment not found or parameters do not match.\n");
  EXPECT_EQ(fresh.status.code, 1);
}

std::vector<std::string> directory_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  // Directory iteration has no fixed order, so the names are sorted to make two listings
  // comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// The commands that read a chain open an existing file only: a mistyped path is reported and
// creates nothing, and a file that is not a chain is refused without a "-lock" file left beside it
// (a lock file that was there before stays).
TEST(CliProgram, AMistypedDatabasePathLeavesTheDirectoryUnchanged) {
  ReceiptChain c;
  // The vault has a directory of its own, so it does not appear in the listings compared below.
  Vault v;
  ASSERT_TRUE(run_cli({"new-vault", v.path, "pw"}).ok());
  write_file(c.dir.file("README.md"), "# Notes\n");
  write_file(c.dir.file("notes.txt"), "not a chain either\n");
  write_file(c.dir.file("notes.txt-lock"), "");  // someone else's: it stays
  const std::string receipt = c.write(c.receipt());
  const std::string owner = hex::encode(c.owner);
  const std::string missing = "failed to open database: Db(DbFailure { code: 2, message: \"No such file or directory\" })\n";
  struct Case {
    std::string db;
    std::string err_start;
  };
  // Two paths that do not exist, one of them in a missing directory, and two files that are not
  // databases, one without a lock file and one with a lock file already beside it.
  const Case dbs[] = {
      {c.dir.file("chian.mdb").string(), missing},
      {(c.dir.path() / "no-dir" / "chain.mdb").string(), missing},
      {c.dir.file("README.md").string(), "failed to open database: Db(DbFailure { code: -30793, "},
      {c.dir.file("notes.txt").string(), "failed to open database: Db(DbFailure { code: -30793, "},
  };
  // Taken after the receipt and the other files are in place, so a later difference comes from a
  // command that was run.
  const auto before = directory_names(c.dir.path());
  for (const Case& d : dbs) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"balance", v.path, d.db, "pw"},
                                                 {"history", v.path, d.db, "pw"},
                                                 {"receipt-verify", receipt, owner, d.db}}) {
      const auto r = run_cli(args);
      EXPECT_TRUE(r.status.exited);
      EXPECT_EQ(r.status.code, 1) << args[0] << " " << d.db;
      EXPECT_EQ(r.out, "") << args[0];
      EXPECT_TRUE(r.err.starts_with(d.err_start)) << r.err;
      // Compared after each run rather than once at the end, so a failure names the command and
      // path that left something behind.
      EXPECT_EQ(directory_names(c.dir.path()), before) << args[0] << " " << d.db;
    }
  }
  // The listing compares names alone; this shows that the refused file kept its content too.
  EXPECT_EQ(read_file(c.dir.file("README.md")), "# Notes\n");
}

// ---- Daemon commands ------------------------------------------------------------------------

const std::string kTipBody = R"({"height":3,"tip_hash":"ab","state_root":"cd","note_count":4})";

TEST(CliProgram, RpcTipAndCheckpointSyncSendTheGetRequest) {
  // The reply has no Content-Length, so its body ends where the fake daemon closes the connection.
  testing::FakeDaemon fake("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + kTipBody);
  const auto tip = run_cli({"rpc-tip", fake.url()});
  ASSERT_TRUE(tip.ok());
  EXPECT_EQ(tip.out, "Chain Tip: " + kTipBody + "\n");

  // The extra slashes must not reach the request path, but the progress line repeats the address
  // as it was typed.
  const std::string with_slashes = fake.url() + "///";
  const auto sync = run_cli({"checkpoint-sync", with_slashes});
  ASSERT_TRUE(sync.ok());
  EXPECT_EQ(sync.out, "Connecting to " + with_slashes + " for light-client checkpoint verification...\n"
                      "Verified Light Checkpoint: " + kTipBody + "\n"
                      "State Continuity: Verified state root and fast-sync validity without downloading archival "
                      "blocks.\n");
  const std::string expected = "GET /v1/chain/tip HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(fake.port()) +
                               "\r\nConnection: close\r\n\r\n";
  // Comparing the whole list also proves that each command sent exactly one request. The fake
  // daemon records a request before it answers, so both are present once the programs have ended.
  EXPECT_EQ(fake.requests(), (std::vector<std::string>{expected, expected}));
}

TEST(CliProgram, RpcBalanceEscapesTheAddress) {
  testing::FakeDaemon fake("HTTP/1.1 200 OK\r\n\r\n{\"ok\":1}");
  // A quote and a backslash, the two characters that would break the JSON body if they were copied
  // in unescaped.
  const std::string address = "tlvn\"m3\\x";
  // A base address may have a path of its own: the request goes to /base/v1/..., with one slash at
  // the joint.
  const auto r = run_cli({"rpc-balance", fake.url() + "/base/", address});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.out, "Scan result: {\"ok\":1}\n");
  // The nine characters of the address become eleven when escaped, so the body is 25 bytes long,
  // and Content-Length must count those.
  const std::string body = R"({"address":"tlvn\"m3\\x"})";
  EXPECT_EQ(fake.requests(), (std::vector<std::string>{
                                 "POST /base/v1/wallet/notes/scan HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(fake.port()) +
                                 "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body}));
}

// Each kind of daemon reply, through the three daemon commands: a 2xx body is the result, and
// every failure is printed on the command's failure line (never as a verified checkpoint) and
// ends with status 1.
TEST(CliProgram, DaemonRepliesAndFailures) {
  struct Case {
    const char* name;
    std::string reply;
    testing::FakeMode mode;
    bool ok;
    std::string text;  // the body, or the failure's text
  };
  // The 404 has an empty body, so its text ends with the status, while the 500 adds its body after
  // a colon. In the endless case the sender does not stop by itself, so the run ends because the
  // client gives up at its limit of 64 MiB.
  const Case cases[] = {
      {"200", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + kTipBody, testing::FakeMode::Reply, true,
       kTipBody},
      {"404", "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n", testing::FakeMode::Reply, false,
       "the daemon answered 404 Not Found"},
      {"500", "HTTP/1.1 500 Internal Server Error\r\ncontent-length: 24\r\n\r\nStorage error: disk gone",
       testing::FakeMode::Reply, false, "the daemon answered 500 Internal Server Error: Storage error: disk gone"},
      {"no status line", "Storage error: disk gone", testing::FakeMode::Reply, false,
       "the daemon's reply has no HTTP status line: Storage error: disk gone"},
      {"not UTF-8", "HTTP/1.1 200 OK\r\n\r\n\xc3(", testing::FakeMode::Reply, false,
       "stream did not contain valid UTF-8"},
      {"endless", "HTTP/1.1 200 OK\r\n\r\n", testing::FakeMode::Endless, false,
       "the daemon's reply is larger than 67108864 bytes"},
  };
  // Runs the three commands against one address and expects the same text from each, behind that
  // command's own prefix.
  const auto check = [](const char* name, const std::string& url, bool ok, const std::string& text) {
    const int want = ok ? 0 : 1;
    const auto tip = run_cli({"rpc-tip", url});
    EXPECT_EQ(tip.status.code, want) << name;
    EXPECT_EQ(tip.out, (ok ? "Chain Tip: " : "RPC error: ") + text + "\n") << name;
    const auto scan = run_cli({"rpc-balance", url, "tlvn_m3_00"});
    EXPECT_EQ(scan.status.code, want) << name;
    EXPECT_EQ(scan.out, (ok ? "Scan result: " : "RPC error: ") + text + "\n") << name;
    const auto sync = run_cli({"checkpoint-sync", url});
    EXPECT_EQ(sync.status.code, want) << name;
    // Printed before the request is made, so this line appears whether the sync succeeds or fails.
    const std::string connecting = "Connecting to " + url + " for light-client checkpoint verification...\n";
    // On failure the output must be exactly these two lines, so that no line claims a verified
    // checkpoint.
    EXPECT_EQ(sync.out, ok ? connecting + "Verified Light Checkpoint: " + text +
                                 "\nState Continuity: Verified state root and fast-sync validity without downloading "
                                 "archival blocks.\n"
                           : connecting + "Checkpoint sync failed: " + text + "\n")
        << name;
    // Daemon failures are reported on standard output, which leaves standard error empty in both
    // outcomes.
    for (const auto* r : {&tip, &scan, &sync}) EXPECT_EQ(r->err, "") << name;
  };
  for (const Case& c : cases) {
    // One fake daemon per case answers the three commands in turn with the same reply.
    testing::FakeDaemon fake(c.reply, c.mode);
    check(c.name, fake.url(), c.ok, c.text);
  }
  // Nothing listens on a port that was just free; a name that resolves to nothing.
  check("refused", "http://127.0.0.1:" + std::to_string(testing::free_port()), false,
        "Connection to daemon failed: Connection refused");
  // The address has a port but an empty host name, so it fails at name resolution, before a
  // connection is tried.
  check("unresolved", "http://:1", false, "Connection to daemon failed: could not resolve to any addresses");
}

// ---- Exit statuses --------------------------------------------------------------------------

// Every command's success, usage and failure paths: 0 when it did what it says, 2 for a usage
// error, 1 for a failure.
TEST(CliProgram, ExitStatusOfEveryCommand) {
  ReceiptChain c;
  Vault v;
  ASSERT_TRUE(run_cli({"new-vault", v.path, "pw"}).ok());
  const std::string db = c.db.string();
  const std::string missing_db = c.dir.file("chian.mdb").string();
  const std::string receipt = c.write(c.receipt());
  auto forged = c.receipt();
  // The commitment stays as it was, so the note rebuilt with the larger amount no longer matches
  // it.
  forged.amount += 1;
  auto unknown = c.receipt();
  // Replaces the commitment and leaves the note's parameters, so the comparison with the rebuilt
  // note already gives false, before the tree is searched.
  unknown.output_commitment_hex = hex::encode(testing::test_hash("not on chain", 1));
  auto bad_hex = c.receipt();
  // An odd number of digits gives a verification error instead of a result of false; the exit
  // status is 1 for both.
  bad_hex.blinding_hex.pop_back();
  const std::string owner = hex::encode(c.owner);
  // Two daemons for the whole table, one that succeeds and one that answers 500, since a fake
  // daemon serves connections one after another.
  testing::FakeDaemon up("HTTP/1.1 200 OK\r\n\r\n" + kTipBody);
  testing::FakeDaemon failing("HTTP/1.1 500 Internal Server Error\r\n\r\nStorage error: disk gone");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  // The whole table is built before the first command runs, so each receipt needs its own file
  // name. Cutting two digits off the owner leaves 31 bytes, and "zz" has a valid length but no hex
  // digits.
  const Case cases[] = {
      {"no command", {}, 2},
      {"unknown command", {"help"}, 2},
      {"new-vault", {"new-vault", v.dir.file("second.json").string(), "pw"}, 0},
      {"new-vault: too few arguments", {"new-vault"}, 2},
      {"new-vault: the file exists", {"new-vault", v.path, "pw"}, 1},
      {"address", {"address", v.path, "pw"}, 0},
      {"address: too few arguments", {"address"}, 2},
      {"address: wrong password", {"address", v.path, "wrong"}, 1},
      {"balance", {"balance", v.path, db, "pw"}, 0},
      {"balance: too few arguments", {"balance", v.path}, 2},
      {"balance: no such database", {"balance", v.path, missing_db, "pw"}, 1},
      {"history", {"history", v.path, db, "pw"}, 0},
      {"history: too few arguments", {"history", v.path}, 2},
      {"history: missing vault", {"history", v.dir.file("none.json").string(), db, "pw"}, 1},
      {"receipt-export", {"receipt-export", receipt}, 0},
      {"receipt-export: too few arguments", {"receipt-export"}, 2},
      {"receipt-export: missing receipt", {"receipt-export", c.dir.file("none.json").string()}, 1},
      {"receipt-verify", {"receipt-verify", receipt, owner, db}, 0},
      {"receipt-verify: too few arguments", {"receipt-verify", receipt, owner}, 2},
      {"receipt-verify: forged amount", {"receipt-verify", c.write(forged, "forged.json"), owner, db}, 1},
      {"receipt-verify: unknown commitment", {"receipt-verify", c.write(unknown, "unknown.json"), owner, db}, 1},
      {"receipt-verify: verification error", {"receipt-verify", c.write(bad_hex, "bad.json"), owner, db}, 1},
      {"receipt-verify: recipient of 31 bytes", {"receipt-verify", receipt, owner.substr(2), db}, 1},
      {"receipt-verify: recipient not hex", {"receipt-verify", receipt, "zz", db}, 1},
      {"checkpoint-sync", {"checkpoint-sync", up.url()}, 0},
      {"checkpoint-sync: error reply", {"checkpoint-sync", failing.url()}, 1},
      {"rpc-tip", {"rpc-tip", up.url()}, 0},
      {"rpc-tip: error reply", {"rpc-tip", failing.url()}, 1},
      {"rpc-balance", {"rpc-balance", up.url(), "a"}, 0},
      {"rpc-balance: too few arguments", {"rpc-balance", up.url()}, 2},
      {"rpc-balance: error reply", {"rpc-balance", failing.url(), "a"}, 1},
  };
  for (const Case& k : cases) {
    const auto r = run_cli(k.args);
    // Checked apart from the code, because a program killed by a signal has no exit status of its
    // own to compare.
    EXPECT_TRUE(r.status.exited) << k.name;
    // The program's output is added to the message, so a wrong status shows its cause.
    EXPECT_EQ(r.status.code, k.status) << k.name << "\n" << r.out << r.err;
  }
}

}  // namespace
}  // namespace vantorel
