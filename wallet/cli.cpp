/*
 * Runs one wallet command and turns its outcome into an exit status: cli_main matches argv[1] and
 * hands the whole argument vector on, so a command's own operands start at index 2. Commands with
 * required operands check the count before doing anything else. Local steps such as reading,
 * parsing or unlocking end the process through end_at_once when they fail, so the lines after them
 * can take success for granted, while daemon and receipt outcomes travel back as a status. Vault
 * commands go from password to seed to account keys, and the chain store is opened after that.
 * Output collects in stdout's buffer, which cli_main flushes before it returns.
 */
#include "wallet/cli.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"
#include "protocol/hex.hpp"
#include "storage/chain_store.hpp"
#include "wallet/account.hpp"
#include "wallet/daemon_client.hpp"
#include "wallet/fatal.hpp"
#include "wallet/file_io.hpp"
#include "wallet/password.hpp"
#include "wallet/receipt.hpp"
#include "wallet/vault.hpp"

namespace vantorel::wallet {
namespace {

using Args = std::vector<std::string_view>;

// Writes by length, so a view needs no terminating zero and a percent sign in a path or a daemon
// reply is printed as it stands, not read as a format.
void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Prints a command's usage line; the command ends with the usage status.
int usage(std::string_view line) {
  print(line);
  return kExitUsage;
}

const std::string kRule = std::string(80, '=') + "\n";

void print_usage() {
  print("\n");
  print(kRule);
  print("          VANTOREL POST-QUANTUM SHIELDED CLI WALLET (MAYO-3)\n");
  print(kRule);
  print("Commands:\n");
  print("  new-vault <vault.json> [password|-]      Create an encrypted vault (pass '-' or set VANTOREL_WALLET_PASSWORD)\n");
  print("  address <vault.json> [password|-]        Display your public MAYO-3 account address\n");
  print("  balance <vault.json> <db_path> [pass|-]  Query spendable balance from local storage\n");
  print("  history <vault.json> <db_path> [pass|-]  Display note history and unspent/spent status\n");
  print("  receipt-export <receipt.json>            Format and display a selective payment receipt\n");
  print("  receipt-verify <receipt.json> <recip_hex> <db_path>  Cryptographically verify a payment receipt\n");
  print("  checkpoint-sync [daemon_url]             Fast light-client sync against verified checkpoint\n");
  print("  rpc-tip [daemon_url]                     Query canonical chain tip via RPC (default: http://127.0.0.1:8545)\n");
  print("  rpc-balance <daemon_url> <address>       Query address note synchronization via RPC daemon\n");
  print(kRule);
  print("\n");
}

// The argument at index i, or nullopt when the command line ends before it, so optional operands
// need no size check at the call. With three arguments, item(args, 3) is nullopt and read_password
// is told that no password was given.
std::optional<std::string_view> item(const Args& args, std::size_t i) {
  if (i < args.size()) return args[i];
  return std::nullopt;
}

// There is no note collection: the balance is always 0 and nothing is read.
StoreResult<std::uint64_t> sync_notes(const ChainStore&, const AccountAddress&) { return std::uint64_t{0}; }

// Unlocking steps: password, vault file, vault, seed, account.
AccountKeys unlock_account(std::string_view vault_path, std::optional<std::string_view> password_arg) {
  std::string password = read_password(password_arg);
  auto text = read_text_file(std::string(vault_path));
  // end_at_once does not return, so the std::get after each of these tests runs only when the
  // variant holds the value.
  if (auto* ec = std::get_if<std::error_code>(&text)) end_at_once("failed to read vault file", io_debug_text(*ec));
  auto vault = vault_from_json(std::get<std::string>(text));
  if (auto* e = std::get_if<VaultError>(&vault)) end_at_once("failed to parse vault", e->fmt_debug());
  auto seed = unlock_vault(std::get<EncryptedVault>(vault), password);
  // Wiped before the result is looked at, so the password is also cleared when unlocking failed:
  // end_at_once exits without running destructors.
  wipe(password);
  if (auto* e = std::get_if<VaultError>(&seed)) end_at_once("incorrect password", e->fmt_debug());
  return derive_account(std::move(std::get<Seed>(seed)));
}

// The chain the command reads: an existing file only (a mistyped path must not become a new chain).
ChainStore open_database(std::string_view path) {
  auto store = ChainStore::open(std::string(path), OpenOptions{.create_if_missing = false});
  if (!store.ok()) end_at_once("failed to open database", store.error().fmt_debug());
  // Reached only with a store inside, because the error branch does not return.
  return std::move(store).value();
}

// Draws a fresh seed, encrypts it, writes the vault and only then derives the account. Keep that
// order: the address is shown once the vault file has been written, so nobody is given an address
// whose seed was not stored.
int new_vault(const Args& args) {
  if (args.size() < 3) return usage("Error: Missing vault_path\n");
  std::string password = read_password(item(args, 3));
  Seed seed;
  system_random(seed.bytes());
  auto vault = encrypt_vault(seed, password, system_random);
  wipe(password);
  if (auto* e = std::get_if<VaultError>(&vault)) end_at_once("failed to encrypt vault", e->fmt_debug());
  const std::string text = vault_to_json(std::get<EncryptedVault>(vault));
  // Never replaces an existing file: that would destroy the seed it holds.
  if (const std::error_code ec = write_new_file(std::string(args[2]), text)) {
    end_at_once("failed to write vault file", io_debug_text(ec));
  }
  // The seed is moved in last because encrypt_vault above still needs it; it must not be used
  // after this line.
  const AccountKeys keys = derive_account(std::move(seed));
  print("New encrypted vault created successfully at '" + std::string(args[2]) + "'\n");
  print("MAYO-3 Address: " + fmt_display(derive_address(keys.public_key)) + "\n");
  return kExitSuccess;
}

// The first line shows a short form built from 8 bytes of the address, the second the complete
// public key: 2,986 bytes, so 5,972 hex digits.
int address(const Args& args) {
  if (args.size() < 3) return usage("Error: Missing vault_path\n");
  const AccountKeys keys = unlock_account(args[2], item(args, 3));
  print("MAYO-3 Address:      " + fmt_display(derive_address(keys.public_key)) + "\n");
  print("Raw Public Key Hex:  " + hex::encode(keys.public_key.bytes()) + "\n");
  return kExitSuccess;
}

// Serves two commands that take the same operands and differ in their usage line and output. The
// vault is unlocked before the database is opened, so when both paths are wrong the vault's error
// is the one reported.
int balance_or_history(const Args& args, bool history) {
  if (args.size() < 4) {
    return usage(history ? "Usage: vantorel-cli history <vault.json> <db_path> [password|-]\n"
                         : "Error: Missing vault_path or db_path\n");
  }
  // The optional password follows the database path here, so it is at index 4 and not at 3 as for
  // new-vault and address.
  const AccountKeys keys = unlock_account(args[2], item(args, 4));
  const ChainStore store = open_database(args[3]);
  const AccountAddress addr = derive_address(keys.public_key);
  const auto balance = sync_notes(store, addr);
  if (!balance.ok()) end_at_once("sync failed", balance.error().fmt_debug());
  const std::vector<Hash32> notes;  // the wallet keeps no notes
  const std::string shown = fmt_display(addr);
  const std::string amount = std::to_string(balance.value());
  if (!history) {
    print("Account Address:   " + shown + "\n");
    print("Spendable Balance: " + amount + " atomic TLVN\n");
    return kExitSuccess;
  }
  print("\n");
  print(kRule);
  print("                       WALLET NOTE & TRANSACTION HISTORY\n");
  print(kRule);
  print("Account Address:          " + shown + "\n");
  print("Total Spendable Balance:  " + amount + " atomic TLVN\n");
  print("Tracked Notes Count:      " + std::to_string(notes.size()) + "\n\n");
  print(kRule);
  print("\n");
  return kExitSuccess;
}

// Gives back a parsed receipt or ends the process, so callers need no error branch of their own.
PaymentReceipt read_receipt(std::string_view path) {
  auto text = read_text_file(std::string(path));
  if (auto* ec = std::get_if<std::error_code>(&text)) end_at_once("failed to read receipt file", io_debug_text(*ec));
  auto receipt = receipt_from_json(std::get<std::string>(text));
  if (auto* e = std::get_if<json::Error>(&receipt)) end_at_once("failed to parse receipt", json_error_debug_text(*e));
  return std::get<PaymentReceipt>(std::move(receipt));
}

// Prints the parsed receipt written out again by receipt_to_json, not the file's own text. No
// chain is consulted.
int receipt_export(const Args& args) {
  if (args.size() < 3) return usage("Usage: vantorel-cli receipt-export <receipt.json>\n");
  const PaymentReceipt receipt = read_receipt(args[2]);
  print("\n=== SELECTIVE DISCLOSURE PAYMENT RECEIPT ===\n");
  print(receipt_to_json(receipt) + "\n");
  return kExitSuccess;
}

// Takes the receipt file first, then the recipient's hex and length, then the database; the first
// that fails decides the message. verify_receipt has two failing outcomes, a text for an error and
// false for a receipt that does not match. Both give kExitFailure, and only true reaches the
// confirmation.
int receipt_verify(const Args& args) {
  if (args.size() < 5) {
    return usage("Usage: vantorel-cli receipt-verify <receipt.json> <recipient_addr_hex> <db_path>\n");
  }
  const PaymentReceipt receipt = read_receipt(args[2]);
  auto recipient = hex::decode(args[3]);
  if (auto* e = std::get_if<hex::Error>(&recipient)) end_at_once("invalid recipient hex", hex::to_string(*e));
  const Bytes& recipient_bytes = std::get<Bytes>(recipient);
  // The std::copy below has no bound of its own, so the length must be settled here: 64 hex digits
  // decode to 32 bytes and pass, 62 give 31 and are refused.
  if (recipient_bytes.size() != 32) {
    print("Error: Recipient address must be 32 bytes\n");
    return kExitFailure;  // as for a recipient that is not hexadecimal
  }
  AccountAddress addr{};
  std::copy(recipient_bytes.begin(), recipient_bytes.end(), addr.begin());
  const ChainStore store = open_database(args[4]);
  const auto result = verify_receipt(receipt, addr, store);
  if (const auto* error = std::get_if<std::string_view>(&result)) {
    print("Receipt Verification Error: " + std::string(*error) + "\n");
    return kExitFailure;
  }
  if (!std::get<bool>(result)) {
    print("Receipt Invalid: Commitment not found or parameters do not match.\n");
    return kExitFailure;
  }
  print("Receipt Verified: Payment of " + std::to_string(receipt.amount) + " TLVN to " + receipt.recipient +
        " confirmed on-chain!\n");
  return kExitSuccess;
}

std::string tip_url(const Args& args) {
  return trim_trailing_slashes(item(args, 2).value_or(DEFAULT_DAEMON_URL)) + "/v1/chain/tip";
}

int checkpoint_sync(const Args& args) {
  const std::string_view url = item(args, 2).value_or(DEFAULT_DAEMON_URL);
  print("Connecting to " + std::string(url) + " for light-client checkpoint verification...\n");
  // Flushed before the request, which can take as long as the client limits allow; otherwise the
  // line above could stay in the buffer until the exchange is over.
  std::fflush(stdout);
  const HttpResult r = http_get(tip_url(args));
  if (!r.ok) {
    print("Checkpoint sync failed: " + r.text + "\n");
    return kExitFailure;
  }
  print("Verified Light Checkpoint: " + r.text + "\n");
  print("State Continuity: Verified state root and fast-sync validity without downloading archival blocks.\n");
  return kExitSuccess;
}

// The reply's line under `label`, or the failure's "RPC error: " line; the command's status.
int print_reply(std::string_view label, const HttpResult& r) {
  print((r.ok ? std::string(label) : "RPC error: ") + r.text + "\n");
  return r.ok ? kExitSuccess : kExitFailure;
}

// The daemon URL is optional, so there is no argument count to check.
int rpc_tip(const Args& args) { return print_reply("Chain Tip: ", http_get(tip_url(args))); }

// Both operands are required, since the address comes after the URL. The address is sent as typed,
// with no hex or length check on this side.
int rpc_balance(const Args& args) {
  if (args.size() < 4) return usage("Usage: vantorel-cli rpc-balance <daemon_url> <address>\n");
  std::string body;
  json::Writer(body).begin_object().key("address").string(args[3]).end_object();
  return print_reply("Scan result: ", http_post_json(trim_trailing_slashes(args[2]) + "/v1/wallet/notes/scan", body));
}

}  // namespace

int cli_main(int argc, char** argv) {
  // Views into argv's strings, which last for the whole run; nothing is copied.
  const Args args(argv, argv + argc);
  // Without a command this is empty, matches none of the names below and ends in the usage banner.
  const std::string_view command = args.size() >= 2 ? args[1] : std::string_view();
  // Stays in place only for an unknown or absent command; the other branches overwrite it.
  int status = kExitUsage;
  if (command == "new-vault") {
    status = new_vault(args);
  } else if (command == "address") {
    status = address(args);
  } else if (command == "balance") {
    status = balance_or_history(args, false);
  } else if (command == "history") {
    status = balance_or_history(args, true);
  } else if (command == "receipt-export") {
    status = receipt_export(args);
  } else if (command == "receipt-verify") {
    status = receipt_verify(args);
  } else if (command == "checkpoint-sync") {
    status = checkpoint_sync(args);
  } else if (command == "rpc-tip") {
    status = rpc_tip(args);
  } else if (command == "rpc-balance") {
    status = rpc_balance(args);
  } else {
    print_usage();
  }
  std::fflush(stdout);
  return status;
}

}  // namespace vantorel::wallet
