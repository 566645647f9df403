// The names the sandbox answers to, and the cross-site check that compares against them.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "http/dispatch.hpp"
#include "http/request.hpp"
#include "http/router.hpp"
#include "sandbox/accepted_hosts.hpp"
#include "sandbox/request_checks.hpp"
#include "sandbox/same_origin.hpp"

namespace {

// The first member is the sandbox's own port, the second the extra names allowed. An entry without
// a port is accepted on the sandbox's port, one with a port on that port only: "Shop.Test:9000"
// matches 9000 and not 8999.
sandbox::AcceptedHosts Hosts() { return {8999, {"sandbox.test", "Shop.Test:9000", "[::2]"}}; }

// The whole name must match, ignoring case, so a longer name that merely begins with localhost or
// a loopback address is refused, as is a trailing dot. IPv6 is compared by value, which makes the
// long form of ::1 equal to the short one, but it needs its brackets. A missing port counts as 80,
// and an empty one or one with trailing characters is refused.
TEST(SandboxAcceptedHosts, LoopbackNamesOnTheSandboxsPortAndTheAllowedOnes) {
  struct Case {
    const char* authority;
    bool accepted;
  } cases[] = {
      {"127.0.0.1:8999", true},
      {"localhost:8999", true},
      {"LocalHost:8999", true},
      {"127.1.2.3:8999", true},
      {"[::1]:8999", true},
      {"[0:0:0:0:0:0:0:1]:8999", true},
      {"sandbox.test:8999", true},
      {"SANDBOX.test:8999", true},
      {"shop.test:9000", true},
      {"[::2]:8999", true},
      {"127.0.0.1:8998", false},  // another port: another program
      {"127.0.0.1", false},       // port 80
      {"localhost", false},
      {"attacker.example:8999", false},
      {"localhost.attacker.example:8999", false},
      {"127.0.0.1.nip.io:8999", false},
      {"localhost.:8999", false},
      {"127.1:8999", false},  // only the dotted quad
      {"2130706433:8999", false},
      {"10.0.0.1:8999", false},
      {"[::1]", false},
      {"::1:8999", false},
      {"sandbox.test:9000", false},
      {"shop.test:8999", false},
      {"", false},
      {":8999", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:08999x", false},
      {"127.0.0.1:8999/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authority);
    EXPECT_EQ(sandbox::NamesSandbox(c.authority, Hosts()), c.accepted);
  }
  // The same bare "localhost" that is refused above is accepted here, because the sandbox's port
  // is now 80, the one a missing port stands for.
  EXPECT_TRUE(sandbox::NamesSandbox("localhost", {80, {}}));
  // The text keeps the spelling each name was configured with, although matching ignores case, and
  // adds the sandbox's port where none was given.
  EXPECT_EQ(sandbox::AcceptedHostsText(Hosts()),
            "localhost:8999, 127.0.0.1:8999 (or any 127.x.x.x), [::1]:8999, sandbox.test:8999, "
            "Shop.Test:9000, [::2]:8999");
}

// Checks form only, without asking whether the host exists. A scheme, a space, a slash, a port
// that is not a number or an unclosed bracket makes it no host name.
TEST(SandboxAcceptedHosts, AllowHostTakesAHostWithOrWithoutAPort) {
  for (const char* name : {"sandbox.test", "sandbox.test:9000", "[::2]", "10.0.0.5"})
    EXPECT_TRUE(sandbox::IsHostName(name)) << name;
  for (const char* name : {"", "http://sandbox.test", "a b", "sandbox.test:x", "[::2", "a/b"})
    EXPECT_FALSE(sandbox::IsHostName(name)) << name;
}

// Origin and Sec-Fetch-Site against the accepted names, whatever Host the request was sent to:
// under DNS rebinding Host and Origin both name the other site.
TEST(SandboxSameOrigin, RefusesARequestFromAnotherSite) {
  // Neither header present means not refused, as for clients that send none. An Origin has to be
  // http with an accepted name and port, though it may be a different accepted name than the Host;
  // "null" and an empty value are refused. Sec-Fetch-Site passes as "same-origin" or "none", but
  // it does not excuse a foreign Origin, as the last case shows.
  struct Case {
    std::string host;
    std::vector<std::pair<std::string, std::string>> headers;
    bool refused;
  } cases[] = {
      {"127.0.0.1:8999", {}, false},
      {"127.0.0.1:8999", {{"Origin", "http://127.0.0.1:8999"}}, false},
      {"127.0.0.1:8999", {{"Origin", "http://localhost:8999"}}, false},
      {"localhost:8999", {{"Origin", "HTTP://[::1]:8999"}}, false},
      {"127.0.0.1:8999", {{"Origin", "http://sandbox.test:8999"}}, false},
      {"127.0.0.1:8999",
       {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://127.0.0.1:8999"}},
       false},
      {"127.0.0.1:8999", {{"Sec-Fetch-Site", "none"}}, false},
      {"127.0.0.1:8999", {{"Origin", "http://127.0.0.1:888"}}, true},
      {"127.0.0.1:8999", {{"Origin", "http://evil.example"}}, true},
      {"127.0.0.1:8999", {{"Origin", "https://127.0.0.1:8999"}}, true},
      {"127.0.0.1:8999", {{"Origin", "null"}}, true},
      {"127.0.0.1:8999", {{"Origin", ""}}, true},
      {"127.0.0.1:8999", {{"Sec-Fetch-Site", "cross-site"}}, true},
      {"127.0.0.1:8999", {{"Sec-Fetch-Site", "same-site"}}, true},
      {"attacker.example:8999", {{"Origin", "http://attacker.example:8999"}}, true},
      {"attacker.example:8999",
       {{"Origin", "http://attacker.example:8999"}, {"Sec-Fetch-Site", "same-origin"}},
       true},
  };
  for (const Case& c : cases) {
    http::Request req;
    // Set directly, since the check is called without the serving step that would take it from the
    // headers.
    req.host = c.host;
    std::string trace = "Host: " + c.host + "; ";
    for (const auto& [name, value] : c.headers) {
      req.headers.Add(name, value);
      trace += name + ": " + value + "; ";
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(sandbox::FromAnotherSite(req, Hosts()), c.refused);
  }
}

// Every path goes through the checks before its route: a foreign Host or a large request reaches
// no handler.
TEST(SandboxRequestChecks, HostAndSizeBeforeAnyRoute) {
  // Both handlers capture this counter by reference, so it is declared before the routers that
  // hold them and outlives them.
  int reached = 0;
  http::Router routes;
  routes.Handle("/", [&](http::Response& res, const http::Request&) {
    ++reached;
    res.Write("served");
  });
  routes.Handle("/events", [&](http::Response& res, const http::Request& req) {
    ++reached;
    res.Write("events " + std::string(req.raw_body.value_or("")));
  });
  const sandbox::AcceptedHosts hosts = Hosts();
  http::Router checked;
  // From here on requests enter through `checked`, and `routes` is reached only if the checks
  // pass. `routes` and `hosts` are declared earlier, so they are destroyed after it.
  sandbox::RouteChecked(checked, routes, hosts);
  // A wrong host gives 421 and an oversized request 413. A host in an absolute target overrides a
  // good Host header. The last case stays under the limit: 65527 + 4 = 65531 bytes of body. With
  // the 7 bytes of "/events" it would come to 65538, so target and body are not held to 65536 as
  // one sum.
  struct Case {
    std::string target, host, body;
    unsigned status;
    std::string said;
  } cases[] = {
      {"/events", "127.0.0.1:8999", "", 200, "events "},
      {"/events", "localhost:8999", "id=1", 200, "events id=1"},
      {"/anything", "[::1]:8999", "", 200, "served"},
      {"/events", "attacker.example:8999", "", 421, "--allow-host NAME"},
      {"/anything", "127.0.0.1:9000", "", 421, "localhost:8999, 127.0.0.1:8999"},
      {"http://attacker.example:8999/events", "127.0.0.1:8999", "", 421, "attacker.example"},
      {"/events?" + std::string(70000, 'q'), "127.0.0.1:8999", "", 413, "over 65536 bytes"},
      {"/events", "127.0.0.1:8999", "id=" + std::string(70000, '1'), 413, "over 65536 bytes"},
      {"/events", "127.0.0.1:8999", std::string(65536 - 9, 'x') + "&x=1", 200, "events"},
  };
  for (const Case& c : cases) {
    // Cut to 40 characters because one target is over 70000 long.
    SCOPED_TRACE(c.target.substr(0, 40) + " " + c.host);
    http::Request req;
    req.method = c.body.empty() ? "GET" : "POST";
    req.target = c.target;
    req.headers.Add("Host", c.host);
    if (!c.body.empty()) {
      req.headers.Add("Content-Type", "application/x-www-form-urlencoded");
      req.headers.Add("Content-Length", std::to_string(c.body.size()));
    }
    http::Response res;
    const int before = reached;
    // A refusal is an ordinary answer, so there is no failure log for the 421 and 413 cases
    // either.
    EXPECT_EQ(http::ServeInMemory(checked, req, c.body, res), std::nullopt);
    EXPECT_EQ(res.status, c.status);
    EXPECT_NE(res.body.find(c.said), std::string::npos) << res.body.substr(0, 200);
    // The difference from `before` isolates this case in the shared counter: one handler call if
    // served, none if refused.
    EXPECT_EQ(reached - before, c.status == 200 ? 1 : 0);
    // Without such headers a browser does not let a page of another origin read the answer. This
    // holds for served and refused requests alike.
    for (const auto& [name, value] : res.headers.entries())
      EXPECT_FALSE(name.starts_with("Access-Control-")) << name;
  }
}

}  // namespace
