#pragma once
// Helpers for the MAYO_3 tests and tools: hexadecimal text, the known-answer file, and a switch
// between the compute kernels. (mayo/ sits below protocol/, so it cannot use protocol/hex.hpp.)
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "mayo/mayo3_testing.hpp"

namespace vantorel::mayo3::test {

inline std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = digit(text[2 * i]);
    const int lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

inline std::string to_hex(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(2 * size, '0');
  for (std::size_t i = 0; i < size; ++i) {
    s[2 * i] = kDigits[data[i] >> 4];
    s[2 * i + 1] = kDigits[data[i] & 15];
  }
  return s;
}

struct KatEntry {
  int count = -1;
  std::vector<std::uint8_t> seed, msg, pk, sk, sm;
};

// Reads every entry of a NIST-style signature known-answer file; empty on any malformed line.
inline std::vector<KatEntry> read_kat_file(const std::string& path) {
  std::ifstream in(path);
  std::vector<KatEntry> entries;
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 3);
    if (key == "count") {
      entries.emplace_back();
      entries.back().count = std::stoi(value);
      continue;
    }
    if (entries.empty()) return {};
    KatEntry& e = entries.back();
    if (key == "mlen" || key == "smlen") continue;
    auto bytes = from_hex(value);
    if (!bytes) return {};
    if (key == "seed") e.seed = *bytes;
    else if (key == "msg") e.msg = *bytes;
    else if (key == "pk") e.pk = *bytes;
    else if (key == "sk") e.sk = *bytes;
    else if (key == "sm") e.sm = *bytes;
  }
  return entries;
}

// Selects a kernel set for the lifetime of the object, restoring the preferred one afterwards.
class KernelChoice {
 public:
  explicit KernelChoice(std::string_view name) : ok_(testing::use_kernels(name)) {}
  ~KernelChoice() { testing::use_kernels(testing::available_kernels().back()); }
  KernelChoice(const KernelChoice&) = delete;
  KernelChoice& operator=(const KernelChoice&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

inline bool kernels_available(std::string_view name) {
  for (const char* n : testing::available_kernels()) {
    if (name == n) return true;
  }
  return false;
}

}  // namespace vantorel::mayo3::test
