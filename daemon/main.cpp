#include <malloc.h>

#include "daemon/daemon.hpp"

int main(int argc, char** argv) {
  // Buffers of 1 MiB and more (peer frames, blocks, their events) are mapped on their own and go
  // back to the system when freed. Left to itself the allocator raises this threshold to the size
  // of the first such buffer freed, and from then on every thread's heap keeps the memory of the
  // largest blocks it has handled for good.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  return vantorel::daemon::daemon_main(argc, argv);
}
