// Lines written from many threads at once reach standard output whole, never interleaved.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "daemon/logging.hpp"

namespace vantorel::daemon::log {
namespace {

TEST(LoggingConcurrent, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_EQ(::dup2(pipe_fds[1], STDOUT_FILENO), STDOUT_FILENO);
  ::close(pipe_fds[1]);

  std::string captured;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) captured.append(buf, static_cast<std::size_t>(n));
  });

  install(Filter::parse("info"), false);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      const std::string padding(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) VANTOREL_INFO("thread {} line {} {}", t, i, padding);
    });
  }
  for (auto& w : writers) w.join();
  ::dup2(saved, STDOUT_FILENO);  // closes the pipe's last write end: the reader sees its end
  ::close(saved);
  reader.join();
  ::close(pipe_fds[0]);

  std::istringstream in(captured);
  std::string line;
  std::set<std::pair<int, int>> seen;
  while (std::getline(in, line)) {
    const auto at = line.find(" INFO vantorel_daemon: thread ");
    ASSERT_NE(at, std::string::npos) << line;
    int t = -1, i = -1;
    char pad[256] = {};
    ASSERT_EQ(std::sscanf(line.c_str() + at, " INFO vantorel_daemon: thread %d line %d %255s", &t, &i, pad), 3) << line;
    EXPECT_EQ(std::string(pad), std::string(200, static_cast<char>('a' + t))) << line;
    EXPECT_TRUE(seen.emplace(t, i).second) << line;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

// A signal that arrives while a line waits for room in standard output (the SIGINT handler is
// installed without SA_RESTART) must not cost the line.
TEST(LoggingConcurrent, InterruptedWriteStillWritesTheWholeLine) {
  struct sigaction quiet {};
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;  // no restart: a blocked write returns EINTR
  struct sigaction saved_action {};
  ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &saved_action), 0);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_EQ(::dup2(pipe_fds[1], STDOUT_FILENO), STDOUT_FILENO);
  // Fill the pipe so that the next write blocks.
  ::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
  const std::string filler(4096, 'f');
  std::size_t filled = 0;
  for (ssize_t n; (n = ::write(pipe_fds[1], filler.data(), filler.size())) > 0;) filled += static_cast<std::size_t>(n);
  ::fcntl(pipe_fds[1], F_SETFL, 0);
  ::close(pipe_fds[1]);

  install(Filter::parse("info"), false);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    VANTOREL_INFO("line that waited for room");
    done = true;
  });
  const pthread_t handle = writer.native_handle();
  // Interrupt the blocked write a few times, then make room.
  for (int i = 0; i < 5 && !done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::pthread_kill(handle, SIGUSR1);
  }
  std::string captured;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) captured.append(buf, static_cast<std::size_t>(n));
  });
  writer.join();
  ::dup2(saved, STDOUT_FILENO);  // the pipe's last write end: the reader sees its end
  ::close(saved);
  reader.join();
  ::close(pipe_fds[0]);
  ::sigaction(SIGUSR1, &saved_action, nullptr);

  ASSERT_GE(captured.size(), filled);
  EXPECT_TRUE(captured.ends_with(" INFO vantorel_daemon: line that waited for room\n")) << captured.substr(filled);
}

}  // namespace
}  // namespace vantorel::daemon::log
