// The password prompt on a terminal: what is typed is not echoed, and the terminal's echo comes
// back on every path: the line read, the program killed by a signal, stopped and continued.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>

#include "wallet/tests/cli_harness.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal pair; the program reads the slave side, the test types on the master side.
struct Terminal {
  Terminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pty");
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) throw std::runtime_error("no pty slave");
  }
  ~Terminal() {
    ::close(slave);
    ::close(master);
  }
  bool echo() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return (t.c_lflag & ECHO) != 0;
  }
  // Waits until the echo flag has the wanted state.
  bool wait_echo(bool want) const {
    const auto deadline = testing::Clock::now() + 60s;
    while (testing::Clock::now() < deadline) {
      if (echo() == want) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  void type(const std::string& text) const { ASSERT_EQ(::write(master, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
  // Everything the terminal showed so far.
  std::string shown() const {
    std::string out;
    char buf[256];
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  int master = -1, slave = -1;
};

const testing::Env kNoPassword = {{"VANTOREL_WALLET_PASSWORD", std::nullopt}};

TEST(PasswordTerminal, TypedPasswordIsNotEchoedAndEchoComesBack) {
  Terminal tty;
  testing::TempDir dir;
  const std::string vault = dir.file("v.json").string();
  ASSERT_TRUE(tty.echo());
  testing::DaemonProcess cli(VANTOREL_CLI_PATH, {"new-vault", vault}, kNoPassword, "", testing::ChildSetup::reading(tty.slave));
  ASSERT_TRUE(tty.wait_echo(false));
  tty.type("typed secret\n");
  const auto status = cli.wait_exit(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code == 0) << cli.stderr_text();
  EXPECT_TRUE(tty.echo());
  EXPECT_EQ(tty.shown().find("typed secret"), std::string::npos);
  EXPECT_EQ(cli.stdout_text().rfind("Enter wallet password: \nNew encrypted vault created successfully", 0), 0u)
      << cli.stdout_text();
  EXPECT_TRUE(testing::run_cli({"address", vault, "typed secret"}).ok());
}

TEST(PasswordTerminal, EchoComesBackWhenASignalEndsTheProgram) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    Terminal tty;
    testing::TempDir dir;
    testing::DaemonProcess cli(VANTOREL_CLI_PATH, {"new-vault", dir.file("v.json").string()}, kNoPassword, "", testing::ChildSetup::reading(tty.slave));
    ASSERT_TRUE(tty.wait_echo(false));
    ::kill(cli.pid(), sig);
    const auto status = cli.wait_exit(60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_FALSE(status->exited);
    EXPECT_EQ(status->code, sig);
    EXPECT_TRUE(tty.echo()) << "signal " << sig;
    EXPECT_FALSE(std::filesystem::exists(dir.file("v.json")));
  }
}

TEST(PasswordTerminal, EchoIsOnWhileStoppedAndOffAgainWhenContinued) {
  Terminal tty;
  testing::TempDir dir;
  const std::string vault = dir.file("v.json").string();
  // In a group of its own, so that the stop really stops it wherever the test runs.
  auto setup = testing::ChildSetup::reading(tty.slave);
  setup.own_process_group = true;
  testing::DaemonProcess cli(VANTOREL_CLI_PATH, {"new-vault", vault}, kNoPassword, "", setup);
  ASSERT_TRUE(tty.wait_echo(false));
  ::kill(cli.pid(), SIGTSTP);
  ASSERT_TRUE(tty.wait_echo(true));
  ::kill(cli.pid(), SIGCONT);
  ASSERT_TRUE(tty.wait_echo(false));
  tty.type("after stop\n");
  const auto status = cli.wait_exit(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code == 0) << cli.stderr_text();
  EXPECT_TRUE(tty.echo());
  EXPECT_EQ(tty.shown().find("after stop"), std::string::npos);
  EXPECT_TRUE(testing::run_cli({"address", vault, "after stop"}).ok());
}

}  // namespace
}  // namespace vantorel
