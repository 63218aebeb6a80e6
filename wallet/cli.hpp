#pragma once
// vantorel_cli: one command per run, picked by argv[1]:
//   new-vault, address, balance, history, receipt-export, receipt-verify, checkpoint-sync,
//   rpc-tip, rpc-balance; anything else prints the usage banner.
// Results, usage and error lines go to standard output. Exit status: kExitSuccess (0) when the
// command did what it says; kExitUsage (2) for too few arguments or an unknown command (the
// usage line or banner); kExitFailure (1) for a failed daemon exchange, a receipt that does not
// verify or a recipient of the wrong length. A failing local step (reading, parsing, unlocking
// or writing a file, opening the database) ends the program at once with its message and the
// error's debug text on standard error, also with kExitFailure.
namespace vantorel::wallet {

int cli_main(int argc, char** argv);

}  // namespace vantorel::wallet
