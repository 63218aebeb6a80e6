/*
 * Builds the settings in one left-to-right pass over the arguments, starting from the defaults.
 * Each number goes through a parser that returns nothing for bad text, and the setter then leaves
 * the field untouched, so a bad number never stops the pass. The 16-bit parser narrows the 64-bit
 * one's result, so both accept the same syntax.
 */
#include "daemon/config.hpp"

#include <limits>

#include "daemon/utf8.hpp"

namespace vantorel::daemon {

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so that value * 10 + digit cannot wrap: with 1844674407370955161
    // held, a 5 is accepted and a 6 refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint16_t> parse_u16(std::string_view text) {
  const auto v = parse_u64(text);
  if (!v || *v > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

namespace {

void append_peers(std::vector<std::string>& peers, std::string_view list) {
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view piece = utf8::trim_white_space(list.substr(0, comma));
    if (!piece.empty()) peers.emplace_back(piece);
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

template <typename T, typename Parse>
void set_number(T& field, std::string_view text, Parse parse) {
  if (const auto v = parse(text)) field = *v;
}

}  // namespace

NodeConfig parse_args(std::span<const std::string> args) {
  NodeConfig cfg;
  const std::size_t n = args.size();
  for (std::size_t i = 1; i < n; ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < n;
    if (a == "--db" || a == "--bind") {
      // The next argument is taken whatever it looks like: --db --mine sets db_path to --mine and
      // leaves mining off. As the last argument, the option does nothing.
      if (has_value) (a == "--db" ? cfg.db_path : cfg.bind) = args[++i];
    } else if (a == "--peer") {
      if (has_value) append_peers(cfg.peers, args[++i]);
    } else if (a == "--mine") {
      cfg.mine = true;
    } else if (a == "--rpc-port" || a == "--p2p-port") {
      if (has_value) set_number(a == "--rpc-port" ? cfg.rpc_port : cfg.p2p_port, args[++i], parse_u16);
    } else if (a == "--assemble-interval") {
      if (has_value) set_number(cfg.assemble_interval, args[++i], parse_u64);
    } else if (a.size() >= 2 && a.starts_with("--")) {
      // an unknown option: ignored, takes no value
    } else if (i == 1) {
      // The index counts options and their values too: after --mine at index 1, a bare 8000 has
      // index 2 and becomes db_path.
      set_number(cfg.rpc_port, a, parse_u16);
    } else if (i == 2) {
      cfg.db_path = a;
    } else if (i == 3) {
      set_number(cfg.assemble_interval, a, parse_u64);
    }
  }
  return cfg;
}

}  // namespace vantorel::daemon
