#pragma once
// The daemon's settings and the command-line reader that fills them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::daemon {

// Default chain database file, relative to the working directory.
inline constexpr std::string_view kDefaultDbPath = "vantorel_node.mdb";

struct NodeConfig {
  std::string db_path{kDefaultDbPath};
  std::string bind = "0.0.0.0";
  std::vector<std::string> peers;
  bool mine = false;
  std::uint16_t rpc_port = 8545;
  std::uint16_t p2p_port = 9000;
  std::uint64_t assemble_interval = 5;  // seconds

  friend bool operator==(const NodeConfig&, const NodeConfig&) = default;
};

// Reads the arguments (the first is the program path and is ignored). Options: --db VALUE,
// --bind VALUE, --peer LIST (comma-separated, pieces trimmed of Unicode white space, empty ones
// dropped; repeats append), --mine, --rpc-port N, --p2p-port N, --assemble-interval N. Other
// arguments are positional by their index in the whole list: 1 rpc_port, 2 db_path,
// 3 assemble_interval. Never fails: a malformed number keeps the earlier value, unknown options
// and extra positional arguments are ignored, the last value wins.
NodeConfig parse_args(std::span<const std::string> args);

// The number rule of the options above: an optional '+', then one or more ASCII digits, value
// within the type's range; leading zeros allowed.
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::uint16_t> parse_u16(std::string_view text);

}  // namespace vantorel::daemon
