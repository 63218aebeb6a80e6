#pragma once
// vantorel_cli: one command per run, picked by argv[1]:
//   new-vault, address, balance, history, receipt-export, receipt-verify, checkpoint-sync,
//   rpc-tip, rpc-balance; anything else prints the usage banner.
// Results, usage and error lines go to standard output with exit status 0; a failing local step
// (reading, parsing, unlocking or writing a file, opening the database) ends the program at once
// with its message and the error's debug text on standard error and exit status 1.
namespace vantorel::wallet {

int cli_main(int argc, char** argv);

}  // namespace vantorel::wallet
