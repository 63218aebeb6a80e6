/*
 * Checks how a request's method and target select a route, first on a small router with stub
 * handlers, then on the table the daemon builds. A lookup ends in one of three ways: a route with
 * its raw parameters, a path that exists under another method, or nothing. The stub handlers are
 * never called, since only the selection matters. The daemon's table is checked for order, for
 * which routes read a JSON body and for which run as long work.
 */
#include "daemon/server/router.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "daemon/server/build_router.hpp"
#include "daemon/tests/daemon_process.hpp"

namespace vantorel::daemon::server {
namespace {

// One POST route, one plain GET route and one with a parameter are enough to reach each lookup
// outcome. The order matters to KeepsRegistrationOrder, which reads the routes by index.
Router sample() {
  Router r;
  r.post_json("/v1/tx/submit", [](const RouteInput&) { return empty_reply(http::status::ok); });
  r.get("/v1/chain/tip", [](const RouteInput&) { return empty_reply(http::status::ok); });
  r.get("/v1/chain/block/{height}", [](const RouteInput&) { return empty_reply(http::status::ok); });
  return r;
}

// A GET route also answers HEAD, which is why its 405 lists both. The query and the scheme and
// host of an absolute target are dropped before matching. Literal segments are compared undecoded
// and with case, so ti%70 is a 404 although %70 is p. A parameter takes exactly one non-empty
// segment.
TEST(Router, LookupTable) {
  const Router r = sample();
  struct Case {
    http::verb method;
    const char* target;
    const char* expect;  // "found <pattern> [param]", "404", or "405 <allow>"
  };
  const Case cases[] = {
      {http::verb::get, "/v1/chain/tip", "found /v1/chain/tip"},
      {http::verb::head, "/v1/chain/tip", "found /v1/chain/tip"},
      {http::verb::get, "/v1/chain/tip?x=1", "found /v1/chain/tip"},
      {http::verb::get, "http://host:1/v1/chain/tip", "found /v1/chain/tip"},
      {http::verb::post, "/v1/chain/tip", "405 GET,HEAD"},
      {http::verb::put, "/v1/chain/tip", "405 GET,HEAD"},
      {http::verb::get, "/v1/tx/submit", "405 POST"},
      {http::verb::head, "/v1/tx/submit", "405 POST"},
      {http::verb::post, "/v1/tx/submit", "found /v1/tx/submit"},
      {http::verb::post, "/v1/tx/submit/", "404"},
      {http::verb::get, "/v1/chain/tip/", "404"},
      {http::verb::get, "/V1/chain/tip", "404"},
      {http::verb::get, "/v1/chain/ti%70", "404"},
      {http::verb::get, "/", "404"},
      {http::verb::get, "*", "404"},
      {http::verb::get, "/v1/chain/block/5", "found /v1/chain/block/{height} 5"},
      {http::verb::get, "/v1/chain/block/%35?q", "found /v1/chain/block/{height} %35"},
      {http::verb::get, "/v1/chain/block/", "404"},
      {http::verb::get, "/v1/chain/block/5/6", "404"},
      {http::verb::delete_, "/v1/chain/block/5", "405 GET,HEAD"},
  };
  for (const auto& c : cases) {
    const auto result = r.lookup(c.method, c.target);
    std::string got;
    if (const auto* f = std::get_if<Router::Found>(&result)) {
      got = "found " + f->route->pattern;
      // The parameter is still percent-encoded at this point: %35 is expected back as %35, not as
      // 5.
      for (const auto& p : f->params) got += " " + p.raw;
    } else if (const auto* m = std::get_if<Router::MethodNotAllowed>(&result)) {
      got = "405 " + m->allow;
    } else {
      got = "404";
    }
    EXPECT_EQ(got, c.expect) << c.target;
  }
}

TEST(Router, ParamsCarryTheirNames) {
  const Router r = sample();
  const auto result = r.lookup(http::verb::get, "/v1/chain/block/7");
  const auto& found = std::get<Router::Found>(result);
  ASSERT_EQ(found.params.size(), 1u);
  EXPECT_EQ(found.params[0].name, "height");
  EXPECT_EQ(found.params[0].raw, "7");
}

TEST(Router, KeepsRegistrationOrder) {
  const Router r = sample();
  ASSERT_EQ(r.routes().size(), 3u);
  EXPECT_EQ(r.routes()[0].pattern, "/v1/tx/submit");
  EXPECT_EQ(r.routes()[0].body, Router::Body::Json);
  EXPECT_EQ(r.routes()[2].pattern, "/v1/chain/block/{height}");
}

// The daemon's own table: the routes that exist are registered in the table's order, each for
// its one method, the POST routes reading a JSON body.
TEST(BuildRouter, RegistersTableRoutesInOrder) {
  testing::TempDir dir;
  auto store = ChainStore::open(dir.file("chain.mdb"));
  ASSERT_TRUE(store.ok());
  const Router r = build_router(NodeState{store.value(), std::make_shared<Mempool>(10), EventSender(EVENT_CHANNEL_CAPACITY)});
  using Row = std::tuple<http::verb, std::string>;
  const std::vector<Row> table = {
      {http::verb::post, "/v1/tx/submit"},
      {http::verb::post, "/v1/tx/tiered/submit"},
      {http::verb::get, "/v1/chain/tip"},
      {http::verb::get, "/v1/chain/block/{height}"},
      {http::verb::post, "/v1/chain/checkpoint/verify"},
      {http::verb::post, "/v1/wallet/notes/scan"},
      {http::verb::post, "/v1/wallet/notes/fuzzy-scan"},
      {http::verb::get, "/v1/ws"},
  };
  // Each search starts just after the previous match, so a route may be absent but not out of
  // order. Once /v1/chain/tip is found at index 2, next is 3, and a later /v1/tx/submit at index 0
  // would not be found.
  std::size_t next = 0;
  std::vector<std::string> seen;
  for (const auto& route : r.routes()) {
    const auto at = std::find(table.begin() + static_cast<std::ptrdiff_t>(next), table.end(), Row{route.method, route.pattern});
    // Must stop the test on a miss, or next would be computed from the end iterator and point past
    // the table.
    ASSERT_NE(at, table.end()) << route.pattern << " is not in the table, or out of order";
    next = static_cast<std::size_t>(at - table.begin()) + 1;
    // Comparing the two conditions checks both directions: a POST route without a JSON body fails,
    // and so does a GET route with one.
    EXPECT_EQ(route.body == Router::Body::Json, route.method == http::verb::post) << route.pattern;
    // Only the walk over every stored leaf grows with the chain; it runs apart from the connections.
    EXPECT_EQ(route.runs == Router::Runs::LongWork, route.pattern == "/v1/wallet/notes/fuzzy-scan") << route.pattern;
    seen.push_back(route.pattern);
  }
  // The loop above would pass even on an empty router, so these routes are required by name.
  for (const char* built : {"/v1/tx/submit", "/v1/chain/tip", "/v1/chain/block/{height}"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), built), seen.end()) << built;
}

}  // namespace
}  // namespace vantorel::daemon::server
