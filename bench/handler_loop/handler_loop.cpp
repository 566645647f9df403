// Serves one request many times in memory, through the router and handlers as the server runs
// them, for profiling the handlers without sockets:
//   paydesk-handler-loop COUNT METHOD TARGET [BODY]
// Run it in a directory holding web/ for the home page and files.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/credentials.hpp"
#include "app/routes.hpp"
#include "http/dispatch.hpp"
#include "http/router.hpp"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s COUNT METHOD TARGET [BODY]\n", argv[0]);
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  const std::string body = argc > 4 ? argv[4] : "";
  appid = "1000";
  appkey = "bench-key";
  http::Router router;
  RegisterRoutes(router);
  std::size_t bytes = 0;
  for (long i = 0; i < count; ++i) {
    http::Request req;
    req.method = argv[2];
    req.target = argv[3];
    req.headers.Add("Host", "127.0.0.1:888");
    if (!body.empty()) {
      req.headers.Add("Content-Type", "application/x-www-form-urlencoded");
      req.headers.Add("Content-Length", std::to_string(body.size()));
    }
    http::Response res;
    http::ServeInMemory(router, req, body, res);
    bytes += res.body.size();
  }
  std::fprintf(stderr, "%zu body bytes\n", bytes);
  return 0;
}
