/*
 * Keeps the routes sorted by falling pattern length, so that the first match Find meets is the
 * longest. The pointers returned point into routes_, and a later Handle call may invalidate them.
 */
#include "http/router.hpp"

#include <algorithm>

namespace http {

void Router::Handle(std::string pattern, Handler handler, BodyUse body_use, HeavyTest heavy) {
  // Registering a pattern again replaces its route. This must precede the push_back, which moves
  // pattern away.
  std::erase_if(routes_, [&](const Route& r) { return r.pattern == pattern; });
  routes_.push_back(Route{std::move(pattern), std::move(handler), body_use, std::move(heavy)});
  std::stable_sort(routes_.begin(), routes_.end(), [](const Route& a, const Route& b) {
    return a.pattern.size() > b.pattern.size();
  });
}

const Route* Router::Find(std::string_view path) const {
  for (const Route& route : routes_) {
    if (route.pattern.back() == '/') {
      if (path.starts_with(route.pattern)) return &route;
    } else if (path == route.pattern) {
      return &route;
    }
  }
  return nullptr;
}

const Route* Router::SubtreeWithoutSlash(std::string_view path) const {
  for (const Route& route : routes_) {
    if (route.pattern == path) return nullptr;  // the path has a route of its own
  }
  for (const Route& route : routes_) {
    // For "/css" (4 bytes) only a 5-byte pattern fits: "/css/".
    if (route.pattern.size() == path.size() + 1 && route.pattern.back() == '/' &&
        route.pattern.starts_with(path))
      return &route;
  }
  return nullptr;
}

}  // namespace http
