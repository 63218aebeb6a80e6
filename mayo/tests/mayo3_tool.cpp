// Command-line access to MAYO_3 for cross-checks against other implementations. Reads one hex
// field per line on standard input and writes hex on standard output:
//   mayo3_tool keygen   <- seed                 -> public key
//   mayo3_tool sign     <- seed, message        -> signature (fresh randomness)
//   mayo3_tool verify   <- public key, message, signature -> "valid" (exit 0) or "invalid" (exit 1)
//   mayo3_tool kernels  -> the kernel sets this CPU can run, one per line
// Exit status 2 on malformed input. VANTOREL_MAYO3_KERNELS=<name> selects the kernel set.
#include <iostream>
#include <string>
#include <vector>

#include "mayo/mayo3.hpp"
#include "mayo/mayo3_testing.hpp"
#include "mayo/tests/test_support.hpp"

namespace {

using vantorel::mayo3::test::from_hex;
using vantorel::mayo3::test::to_hex;

bool read_field(std::vector<std::uint8_t>& out) {
  std::string line;
  if (!std::getline(std::cin, line)) return false;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  auto bytes = from_hex(line);
  if (!bytes) return false;
  out = std::move(*bytes);
  return true;
}

int usage() {
  std::cerr << "usage: mayo3_tool keygen|sign|verify|kernels (hex fields on stdin, one per line)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace m = vantorel::mayo3;
  if (argc != 2) return usage();
  const std::string cmd = argv[1];
  std::vector<std::uint8_t> a, b, c;
  if (cmd == "keygen") {
    if (!read_field(a) || a.size() != m::kSecretKeyBytes) return usage();
    std::vector<std::uint8_t> pk(m::kPublicKeyBytes);
    m::keygen(std::span<const std::uint8_t, m::kSecretKeyBytes>(a.data(), m::kSecretKeyBytes),
              std::span<std::uint8_t, m::kPublicKeyBytes>(pk.data(), m::kPublicKeyBytes));
    std::cout << to_hex(pk.data(), pk.size()) << "\n";
    return 0;
  }
  if (cmd == "sign") {
    if (!read_field(a) || a.size() != m::kSecretKeyBytes || !read_field(b)) return usage();
    std::vector<std::uint8_t> sig(m::kSignatureBytes);
    m::sign(std::span<const std::uint8_t, m::kSecretKeyBytes>(a.data(), m::kSecretKeyBytes), b,
            std::span<std::uint8_t, m::kSignatureBytes>(sig.data(), m::kSignatureBytes));
    std::cout << to_hex(sig.data(), sig.size()) << "\n";
    return 0;
  }
  if (cmd == "kernels") {
    for (const char* name : m::testing::available_kernels()) std::cout << name << "\n";
    return 0;
  }
  if (cmd == "verify") {
    if (!read_field(a) || !read_field(b) || !read_field(c)) return usage();
    const bool ok = m::verify(a, b, c);
    std::cout << (ok ? "valid" : "invalid") << "\n";
    return ok ? 0 : 1;
  }
  return usage();
}
