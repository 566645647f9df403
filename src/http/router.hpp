#pragma once
// Patterns to handlers. A pattern ending in "/" takes its whole subtree, any other only itself;
// the longest matching pattern wins. Paths compare case-sensitively and the method plays no part.
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.hpp"

namespace http {

struct Route {
  std::string pattern;
  Handler handler;
  BodyUse body_use = BodyUse::Form;
  HeavyTest heavy;
};

class Router {
 public:
  void Handle(std::string pattern, Handler handler, BodyUse body_use = BodyUse::Form,
              HeavyTest heavy = {});

  // The route whose pattern matches path longest, or null.
  const Route* Find(std::string_view path) const;

  // The subtree pattern that path names without its trailing slash ("/css" for "/css/"), when
  // path itself has no route of its own.
  const Route* SubtreeWithoutSlash(std::string_view path) const;

 private:
  std::vector<Route> routes_;  // longest pattern first
};

}  // namespace http
