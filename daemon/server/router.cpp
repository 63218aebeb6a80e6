/*
 * Splits a request target into path segments and compares them with each registered route in turn,
 * so the earliest fitting route wins. Patterns go through the same splitting when they are added,
 * which keeps both sides comparable. A route that fits the path but not the method only adds to
 * the Allow text, and the scan goes on because a later route may take the method.
 */
#include "daemon/server/router.hpp"

namespace vantorel::daemon::server {
namespace {

// Empty segments are kept: "/a/" gives "", "a", "" and so does not match "/a", which gives "",
// "a".
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

bool is_param(std::string_view segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

bool method_matches(http::verb route, http::verb request) {
  return route == request || (route == http::verb::get && request == http::verb::head);
}

}  // namespace

std::string_view target_path(std::string_view target) {
  if (!target.starts_with('/')) {
    const std::size_t scheme = target.find("://");
    if (scheme == std::string_view::npos) return {};
    const std::size_t path = target.find_first_of("/?#", scheme + 3);
    if (path == std::string_view::npos || target[path] != '/') return "/";
    target.remove_prefix(path);
  }
  return target.substr(0, target.find_first_of("?#"));
}

void Router::add(http::verb method, std::string_view pattern, Body body, Handler handler, Runs runs) {
  routes_.push_back(Route{method, std::string(pattern), split_path(pattern), body, std::move(handler), runs});
}

Router::Lookup Router::lookup(http::verb method, std::string_view target) const {
  const std::string_view path = target_path(target);
  if (path.empty()) return NotFound{};
  const std::vector<std::string> segments = split_path(path);
  std::string allow;
  for (const Route& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    std::vector<PathParam> params;
    bool match = true;
    for (std::size_t i = 0; i < segments.size() && match; ++i) {
      const std::string& want = route.segments[i];
      if (is_param(want)) {
        if (segments[i].empty()) match = false;
        else params.push_back({std::string_view(want).substr(1, want.size() - 2), segments[i]});
      } else {
        match = want == segments[i];
      }
    }
    if (!match) continue;
    // The pointer refers into routes_, so a later add() can invalidate it.
    if (method_matches(route.method, method)) return Found{&route, std::move(params)};
    if (!allow.empty()) allow += ',';
    allow += to_std(http::to_string(route.method));
    // GET and then POST on one path give "GET,HEAD,POST".
    if (route.method == http::verb::get) allow += ",HEAD";
  }
  if (allow.empty()) return NotFound{};
  return MethodNotAllowed{std::move(allow)};
}

}  // namespace vantorel::daemon::server
