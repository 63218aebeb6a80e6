/*
 * Ends the process after one report line, flushing both streams by hand because std::_Exit need
 * not write out buffered output.
 */
#include "wallet/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vantorel::wallet {

void end_at_once(std::string_view message, std::string_view debug_text) {
  std::fflush(stdout);
  std::string report(message);
  report += ": ";
  report += debug_text;
  report += '\n';
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  std::_Exit(kExitFailure);
}

}  // namespace vantorel::wallet
