#pragma once
// The route table: each path pattern bound to one method, in registration order. Paths match
// exactly, segment by segment, on the path as received (before percent-decoding; the query is
// not looked at); a `{name}` segment matches any one non-empty segment and is handed to the
// handler as a path parameter. A GET route also answers HEAD.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/server/http_types.hpp"

namespace vantorel::daemon::server {

class Router {
 public:
  enum class Body {
    None,  // the handler gets no body; one sent anyway is not read
    Json,  // Content-Type must be JSON (checked before the body is read); body read under the limit
  };

  // Where the handler runs.
  enum class Runs {
    OnConnection,  // on the connection's thread: cheap work, bounded whatever the chain holds
    LongWork,      // on the server's pool for long work, a few at a time: work whose cost grows
                   // with the chain, which must not hold up the connections' threads
  };

  struct Route {
    http::verb method;
    std::string pattern;
    std::vector<std::string> segments;  // "{name}" for a parameter
    Body body;
    Handler handler;
    Runs runs = Runs::OnConnection;
  };

  struct Found {
    const Route* route;
    std::vector<PathParam> params;
  };
  struct NotFound {};
  struct MethodNotAllowed {
    std::string allow;  // the path's methods, e.g. "POST" or "GET,HEAD"
  };
  using Lookup = std::variant<Found, NotFound, MethodNotAllowed>;

  void add(http::verb method, std::string_view pattern, Body body, Handler handler, Runs runs = Runs::OnConnection);
  void get(std::string_view pattern, Handler handler, Runs runs = Runs::OnConnection) {
    add(http::verb::get, pattern, Body::None, std::move(handler), runs);
  }
  void post_json(std::string_view pattern, Handler handler, Runs runs = Runs::OnConnection) {
    add(http::verb::post, pattern, Body::Json, std::move(handler), runs);
  }

  // `target` is the request target as received (origin form, or absolute form).
  Lookup lookup(http::verb method, std::string_view target) const;

  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// The path of a request target: up to the query; for the absolute form, the part after the
// authority. Empty when the target has no path (for example "*").
std::string_view target_path(std::string_view target);

}  // namespace vantorel::daemon::server
