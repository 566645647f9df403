/*
 * Puts one catch-all handler in front of the real routes. It checks the Host first, then the size,
 * and only then looks up the path and passes the request on; each refusal prints a console line
 * and ends the request there.
 */
#include "sandbox/request_checks.hpp"

#include <charconv>

#include "platform/console.hpp"
#include "sandbox/handlers.hpp"

namespace sandbox {
namespace {

void RefuseHost(http::Response& res, const http::Request& req, const AcceptedHosts& hosts) {
  // Cut to 256 bytes before it is made printable, because the sender chooses the text and it goes
  // into both the console line and the answer.
  std::string host = Printable(req.host.substr(0, 256));
  platform::ConsoleLine({"request from " + req.remote_address,
                         "refused: Host \"" + host + "\" does not name the sandbox"});
  res.SetStatus(421);
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.headers.Set("X-Content-Type-Options", "nosniff");
  res.headers.Set("Cache-Control", "no-store");
  res.Write("paydesk-sandbox answers only to " + AcceptedHostsText(hosts) + ", not to \"" + host +
            "\".\nTo reach it under another name, start it with --allow-host NAME.\n");
}

// Whether the request's query and body are over kMaxRequestBytes, or its body could not be held.
bool TooLarge(const http::Request& req) {
  // The declared length is judged by itself first, so a Content-Length of 70000 is refused
  // whatever body was read. One that isn't a number or overflows 64 bits is refused too.
  if (auto length = req.headers.Get("Content-Length")) {
    std::uint64_t bytes = 0;
    auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), bytes);
    if (error != std::errc() || bytes > kMaxRequestBytes) return true;
  }
  // The test for a missing body must come first, since the size is read through it. Query and body
  // count together: 60000 and 6000 bytes make 66000, over the limit of 65536.
  return !req.raw_body || req.raw_query.size() + req.raw_body->size() > kMaxRequestBytes;
}

}  // namespace

void RouteChecked(http::Router& checked, const http::Router& routes, const AcceptedHosts& hosts) {
  checked.Handle(
      "/",
      [&routes, &hosts](http::Response& res, const http::Request& req) {
        if (!NamesSandbox(req.host, hosts)) return RefuseHost(res, req, hosts);
        if (TooLarge(req)) {
          const std::string reason =
              "the request is over " + std::to_string(kMaxRequestBytes) + " bytes";
          platform::ConsoleLine({"request from " + req.remote_address, "refused:", reason});
          return RefuseRequest(res, req, 413, reason, "请求过大，支付平台不予处理。");
        }
        // Looked up per request, so routes registered after this call are found as well.
        if (const http::Route* route = routes.Find(req.path)) route->handler(res, req);
      },
      http::BodyUse::FormAndRaw);
}

}  // namespace sandbox
