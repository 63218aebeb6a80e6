// Writes one working request body for each POST route that needs a signed or structured body,
// for trying the routes with curl:
//
//   make_requests [DIR]      (default: the current directory)
//
//   spend.json       POST /v1/tx/submit: a signed spend with fresh notes (fee 12), built like
//                    load_submit's transactions; accepted once by a node, then refused as a
//                    double spend
//   tiered.json      POST /v1/tx/tiered/submit: a signed tier-1 statement (fee 25); never pooled,
//                    so accepted every time
//   checkpoint.json  POST /v1/chain/checkpoint/verify: a structurally valid checkpoint of blocks
//                    1 to 2 (zero roots, no transactions)
//   receipt.json     for vantorel_cli receipt-export and receipt-verify: the payment receipt of
//                    spend.json's output note (its recipient field is the 64-hex owner address
//                    receipt-verify asks for), verified once that spend is in a block
//
// Exit status 0, or 1 when a file cannot be written, 2 for a bad command line.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "daemon/server/checkpoint_route.hpp"
#include "daemon/tests/submit_fixture.hpp"
#include "daemon/tests/tiered_fixture.hpp"
#include "json/writer.hpp"
#include "protocol/checkpoint.hpp"
#include "protocol/tagged_hash.hpp"
#include "protocol/tests/tx_fixture.hpp"
#include "wallet/receipt.hpp"

namespace {

using namespace vantorel;

std::string spend_body(const Transaction& tx) { return submit_fixture::object_body(submit_fixture::fields_for(tx)); }

std::string receipt_body(const Transaction& tx) {
  const Note& out = tx.output_note;
  return wallet::receipt_to_json({.tx_hash_hex = hex::encode(tx.public_inputs.tx_hash()),
                                  .recipient = hex::encode(out.owner),
                                  .amount = out.value,
                                  .blinding_hex = hex::encode(out.blinding),
                                  .output_commitment_hex = hex::encode(out.commitment()),
                                  .memo_hex = ""});
}

std::string tiered_body() {
  return tiered_fixture::object_body(tiered_fixture::request_for({.tier = 1, .seed = 1, .fee = 25}));
}

std::string checkpoint_body() {
  CheckpointProof p;
  p.start_height = 1;
  p.end_height = 2;
  p.recursive_proof_bytes.assign(tags::kRecursiveCheckpoint.begin(), tags::kRecursiveCheckpoint.end());
  const Hash32 statement = p.statement_hash();
  p.recursive_proof_bytes.insert(p.recursive_proof_bytes.end(), statement.begin(), statement.end());
  return json::encode(p, daemon::server::kCheckpointProof);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fprintf(stderr, "usage: make_requests [DIR]\n");
    return 2;
  }
  const std::filesystem::path dir = argc == 2 ? argv[1] : "";
  // Fresh notes on every run, so each spend is accepted by a node that has seen earlier ones.
  const auto seed = static_cast<std::uint64_t>(std::random_device{}()) << 20;
  const Transaction spend = tx_fixture::make_transaction({.seed = seed, .fee = 12});
  const std::pair<const char*, std::string> files[] = {{"spend.json", spend_body(spend)},
                                                       {"tiered.json", tiered_body()},
                                                       {"checkpoint.json", checkpoint_body()},
                                                       {"receipt.json", receipt_body(spend)}};
  for (const auto& [name, body] : files) {
    const auto path = dir / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << body;
    out.close();
    if (!out) {
      std::fprintf(stderr, "make_requests: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
