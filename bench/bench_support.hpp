#pragma once
// Helpers of the benchmark programs and load tools: a temporary directory, a process's CPU time,
// and a daemon started on free loopback ports over a temporary database.
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "storage/tests/store_test_util.hpp"

namespace vantorel::bench {

// The store tests' temporary directory (removed with everything in it).
using TempDir = vantorel::testing::TempDir;

// A chain of `leaves` records at `file`, `per_block` records to a block at heights 1, 2, ...:
// record i carries nullifier(i) and commitment(i), each block a proof of `proof_bytes` bytes.
inline void write_leaf_chain(const std::filesystem::path& file, std::uint64_t leaves, std::uint64_t per_block,
                             const std::function<Hash32(std::uint64_t)>& nullifier,
                             const std::function<Hash32(std::uint64_t)>& commitment, std::size_t proof_bytes = 0) {
  auto store = ChainStore::open(file);
  if (!store.ok()) std::abort();
  for (std::uint64_t first = 0, height = 1; first < leaves; first += per_block, ++height) {
    Block b;
    b.header.height = height;
    b.header.transactions_count = static_cast<std::uint32_t>(per_block);
    for (std::uint64_t i = first; i < first + per_block; ++i) {
      PublicInputs p;
      p.nullifier = nullifier(i);
      p.output_commitment = commitment(i);
      b.public_inputs.push_back(p);
    }
    b.aggregate_proof.assign(proof_bytes, 0xAB);
    if (!store.value().apply_block(b).ok()) std::abort();
  }
}

// utime + stime of a process in seconds (Linux /proc); negative when unreadable.
inline double cpu_seconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace vantorel::bench
