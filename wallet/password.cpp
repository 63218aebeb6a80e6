#include "wallet/password.hpp"

#include <signal.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "protocol/utf8.hpp"
#include "wallet/fatal.hpp"
#include "wallet/file_io.hpp"

namespace vantorel::wallet {
namespace {

constexpr std::string_view kPrompt = "Enter wallet password: ";
constexpr std::string_view kReadFailed = "failed to read password from stdin";

// ---- Echo off while the password is typed ----------------------------------------------------
//
// The terminal settings to restore live in statics so that the signal handlers can restore
// them (tcsetattr is async-signal-safe).

struct termios g_saved;
struct termios g_quiet;
volatile sig_atomic_t g_echo_off = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM};
struct sigaction g_previous[std::size(kEndingSignals)];
struct sigaction g_previous_stop;

void on_ending_signal(int sig) {
  if (g_echo_off) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  // Die of the same signal, as the default action would have.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void on_stop_signal(int) {
  const int saved_errno = errno;
  if (g_echo_off) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  // Stop as the default action would: with the default disposition and the signal unblocked
  // (it is blocked while its handler runs), raising it stops the process here.
  ::signal(SIGTSTP, SIG_DFL);
  sigset_t tstp;
  ::sigemptyset(&tstp);
  ::sigaddset(&tstp, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  ::raise(SIGTSTP);
  // Continued: back to reading without echo.
  struct sigaction again {};
  again.sa_handler = on_stop_signal;
  again.sa_flags = SA_RESTART;
  ::sigemptyset(&again.sa_mask);
  ::sigaction(SIGTSTP, &again, nullptr);
  if (g_echo_off) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_quiet);
  errno = saved_errno;
}

class EchoOff {
 public:
  EchoOff() {
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
    g_quiet = g_saved;
    g_quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
    struct sigaction sa {};
    sa.sa_handler = on_ending_signal;
    ::sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) ::sigaction(kEndingSignals[i], &sa, &g_previous[i]);
    sa.sa_handler = on_stop_signal;
    sa.sa_flags = SA_RESTART;  // the interrupted read goes on after a stop
    ::sigaction(SIGTSTP, &sa, &g_previous_stop);
    g_echo_off = 1;
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_quiet) != 0) {
      g_echo_off = 0;
      restore_handlers();
      return;
    }
    active_ = true;
  }
  ~EchoOff() {
    if (!active_) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    g_echo_off = 0;
    restore_handlers();
    // The typed line end was not echoed: end the prompt's line.
    std::fputs("\n", stdout);
    std::fflush(stdout);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  static void restore_handlers() {
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) ::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
    ::sigaction(SIGTSTP, &g_previous_stop, nullptr);
  }
  bool active_ = false;
};

// One line of standard input without its line feed; end of input gives what was read.
std::string read_line() {
  std::string line;
  char* buf = nullptr;
  std::size_t cap = 0;
  ssize_t n;
  {
    EchoOff quiet;
    errno = 0;
    n = ::getline(&buf, &cap, stdin);
  }
  const int read_errno = errno;
  if (n < 0 && std::ferror(stdin)) {
    if (buf) sodium_memzero(buf, cap);
    std::free(buf);
    end_at_once(kReadFailed, io_debug_text({read_errno, std::system_category()}));
  }
  if (n > 0) line.assign(buf, static_cast<std::size_t>(n));
  if (buf) sodium_memzero(buf, cap);
  std::free(buf);
  return line;
}

}  // namespace

void wipe(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

std::string read_password(std::optional<std::string_view> arg) {
  if (const char* env = std::getenv(std::string(kPasswordVariable).c_str()); env && *env && utf8::valid(env)) {
    return env;
  }
  if (arg && *arg != "-") return std::string(*arg);

  std::fwrite(kPrompt.data(), 1, kPrompt.size(), stdout);
  std::fflush(stdout);
  std::string line = read_line();
  if (!utf8::valid(line)) {
    wipe(line);
    end_at_once(kReadFailed, io_debug_text(invalid_utf8()));
  }
  std::string password(utf8::trim_white_space(line));
  wipe(line);
  return password;
}

}  // namespace vantorel::wallet
