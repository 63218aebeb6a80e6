/*
 * Passes the command line to cli_main and returns its exit status.
 */
#include "wallet/cli.hpp"

int main(int argc, char** argv) { return vantorel::wallet::cli_main(argc, argv); }
