#pragma once
// The process's limit on open file descriptors (sockets included).
#include <cstdint>

namespace vantorel::daemon {

// Raises the soft limit to the hard limit (or, when the hard limit is unlimited, to the most the
// system allows); leaves it as it is when the system refuses.
void raise_descriptor_limit();

// The soft limit now in force; 1024 when it cannot be read.
std::uint64_t descriptor_limit();

}  // namespace vantorel::daemon
