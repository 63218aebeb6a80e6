/*
 * Builds the whole line first, writes it straight to the standard error descriptor, then leaves
 * through _Exit, which runs no destructors or atexit handlers.
 */
#include "daemon/fatal.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace vantorel::daemon {
namespace {

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write interrupted before any byte went out is retried; any other failure gives up, so the
    // exit still follows.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void fatal(std::string_view message, std::string_view debug_text) {
  std::string line(message);
  line += ": ";
  line += debug_text;
  line += '\n';
  write_all(STDERR_FILENO, line);
  std::_Exit(1);
}

void fatal_message(std::string_view message) {
  std::string line(message);
  line += '\n';
  write_all(STDERR_FILENO, line);
  std::_Exit(1);
}

}  // namespace vantorel::daemon
