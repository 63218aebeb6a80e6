#include "daemon/descriptor_limit.hpp"

#include <sys/resource.h>

#include <fstream>

namespace vantorel::daemon {

namespace {

// The kernel's ceiling for the descriptor limit (fs.nr_open), or nothing.
rlim_t system_ceiling() {
  std::ifstream in("/proc/sys/fs/nr_open");
  unsigned long long n = 0;
  return in >> n ? static_cast<rlim_t>(n) : RLIM_INFINITY;
}

}  // namespace

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  rlimit raised{limit.rlim_max, limit.rlim_max};
  if (::setrlimit(RLIMIT_NOFILE, &raised) == 0 || limit.rlim_max != RLIM_INFINITY) return;
  // An unlimited hard limit: the soft one cannot be unlimited, but it can reach the ceiling.
  raised.rlim_cur = system_ceiling();
  if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur > limit.rlim_cur) ::setrlimit(RLIMIT_NOFILE, &raised);
}

std::uint64_t descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace vantorel::daemon
