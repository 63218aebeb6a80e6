/*
 * Checks how the command line becomes a NodeConfig. A table pairs argument lists with the changes
 * they should make to the defaults, and the whole resulting struct is compared, so a field changed
 * by accident fails too. In these cases bad input raises no error: the value is dropped, the
 * default stays and parsing goes on. A separate test pins the defaults themselves.
 */
#include "daemon/config.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vantorel::daemon {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> args;  // after the program path
  // Applied to a fresh NodeConfig; an empty function means that the arguments must leave every
  // default in place.
  std::function<void(NodeConfig&)> expect;  // changes from the defaults
};

// Numbers may have one leading plus and leading zeros, but no blanks or minus sign. An option that
// takes a value consumes the next argument even if it is unusable or looks like an option: in
// "--rpc-port abc --mine", abc is swallowed and --mine still counts.
TEST(ParseArgs, Table) {
  // Positions 1, 2 and 3 mean RPC port, database path and interval, and options and their values
  // use up positions too. In "--mine 8546" the number stands second and becomes the path; in "--db
  // a.db 7" the 7 stands third and becomes the interval. In "-", "", "x" the first and third fail
  // as numbers, so only the empty path is taken.
  const Case cases[] = {
      {"no arguments", {}, [](NodeConfig&) {}},
      {"rpc-port last is ignored", {"--rpc-port"}, [](NodeConfig&) {}},
      {"bad port consumes its value", {"--rpc-port", "abc", "--mine"}, [](NodeConfig& c) { c.mine = true; }},
      {"port above range", {"--rpc-port", "70000"}, [](NodeConfig&) {}},
      {"plus sign", {"--rpc-port", "+8546"}, [](NodeConfig& c) { c.rpc_port = 8546; }},
      {"minus sign", {"--rpc-port", "-1"}, [](NodeConfig&) {}},
      {"leading zero", {"--rpc-port", "08546"}, [](NodeConfig& c) { c.rpc_port = 8546; }},
      {"port zero", {"--rpc-port", "0"}, [](NodeConfig& c) { c.rpc_port = 0; }},
      {"port 65535", {"--p2p-port", "65535"}, [](NodeConfig& c) { c.p2p_port = 65535; }},
      {"port 65536", {"--p2p-port", "65536"}, [](NodeConfig&) {}},
      {"lone plus", {"--p2p-port", "+"}, [](NodeConfig&) {}},
      {"double plus", {"--p2p-port", "++1"}, [](NodeConfig&) {}},
      {"blank inside", {"--p2p-port", "1 2"}, [](NodeConfig&) {}},
      {"leading blank", {"--p2p-port", " 12"}, [](NodeConfig&) {}},
      {"empty number", {"--p2p-port", ""}, [](NodeConfig&) {}},
      {"peer list trimmed", {"--peer", "a:1, b:2,,"}, [](NodeConfig& c) { c.peers = {"a:1", "b:2"}; }},
      {"peers accumulate", {"--peer", "x", "--peer", "y"}, [](NodeConfig& c) { c.peers = {"x", "y"}; }},
      {"only commas", {"--peer", ",,,"}, [](NodeConfig&) {}},
      {"duplicates stay", {"--peer", "x,x"}, [](NodeConfig& c) { c.peers = {"x", "x"}; }},
      // U+3000 ideographic space, U+00A0, U+2029 and U+0085 around, U+200B (not white space) kept.
      {"unicode white space",
       {"--peer", "\xe3\x80\x80" "a:1\xc2\xa0,\xe2\x80\xa9\xc2\x85 b:2 \t,\xe2\x80\x8b"},
       [](NodeConfig& c) { c.peers = {"a:1", "b:2", "\xe2\x80\x8b"}; }},
      {"peer last is ignored", {"--peer"}, [](NodeConfig&) {}},
      {"last db wins", {"--db", "a", "--db", "b"}, [](NodeConfig& c) { c.db_path = "b"; }},
      {"db takes an option-like value", {"--db", "--mine"}, [](NodeConfig& c) { c.db_path = "--mine"; }},
      {"empty db", {"--db", ""}, [](NodeConfig& c) { c.db_path = ""; }},
      {"db last is ignored", {"--db"}, [](NodeConfig&) {}},
      {"bind", {"--bind", "127.0.0.1"}, [](NodeConfig& c) { c.bind = "127.0.0.1"; }},
      {"positions count options", {"--mine", "8546"}, [](NodeConfig& c) { c.mine = true, c.db_path = "8546"; }},
      {"unknown option takes no value", {"--verbose", "1"}, [](NodeConfig& c) { c.db_path = "1"; }},
      {"three positionals", {"8546", "chain.db", "10", "99"},
       [](NodeConfig& c) { c.rpc_port = 8546, c.db_path = "chain.db", c.assemble_interval = 10; }},
      {"db value then position 3", {"--db", "a.db", "7"}, [](NodeConfig& c) { c.db_path = "a.db", c.assemble_interval = 7; }},
      {"negative positional port", {"-5"}, [](NodeConfig&) {}},
      {"dash and empty are positional", {"-", "", "x"}, [](NodeConfig& c) { c.db_path = ""; }},
      {"case matters", {"--DB", "x"}, [](NodeConfig& c) { c.db_path = "x"; }},
      {"no equals form", {"--db=x"}, [](NodeConfig&) {}},
      {"interval max", {"--assemble-interval", "18446744073709551615"},
       [](NodeConfig& c) { c.assemble_interval = 18446744073709551615ull; }},
      {"interval one above max", {"--assemble-interval", "18446744073709551616", "--mine"},
       [](NodeConfig& c) { c.mine = true; }},
      {"interval zero", {"--assemble-interval", "0"}, [](NodeConfig& c) { c.assemble_interval = 0; }},
      {"positional port then option", {"9", "--rpc-port", "10"}, [](NodeConfig& c) { c.rpc_port = 10; }},
  };
  for (const auto& c : cases) {
    // The first element stands for the program path, so the case's own arguments start at position
    // 1.
    std::vector<std::string> argv{"vantorel_daemon"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    NodeConfig want;
    c.expect(want);
    // The case name identifies a failing row, and the loop carries on with the remaining ones.
    EXPECT_EQ(parse_args(argv), want) << c.name;
  }
}

TEST(ParseArgs, Defaults) {
  const NodeConfig c = parse_args(std::vector<std::string>{"prog"});
  // Written out as literals because the table starts from NodeConfig's own defaults and would not
  // notice if one of them changed.
  EXPECT_EQ(c.db_path, "vantorel_node.mdb");
  EXPECT_EQ(c.bind, "0.0.0.0");
  EXPECT_TRUE(c.peers.empty());
  EXPECT_FALSE(c.mine);
  EXPECT_EQ(c.rpc_port, 8545);
  EXPECT_EQ(c.p2p_port, 9000);
  EXPECT_EQ(c.assemble_interval, 5u);
  // A list without even a program path must also give the defaults.
  EXPECT_EQ(parse_args(std::vector<std::string>{}), NodeConfig{});
}

}  // namespace
}  // namespace vantorel::daemon
