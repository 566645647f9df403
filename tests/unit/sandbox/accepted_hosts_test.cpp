// The names the sandbox answers to, and the cross-site check that compares against them.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "http/request.hpp"
#include "sandbox/accepted_hosts.hpp"
#include "sandbox/same_origin.hpp"

namespace {

sandbox::AcceptedHosts Hosts() { return {8999, {"sandbox.test", "Shop.Test:9000", "[::2]"}}; }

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
  EXPECT_TRUE(sandbox::NamesSandbox("localhost", {80, {}}));
  EXPECT_EQ(sandbox::AcceptedHostsText(Hosts()),
            "localhost:8999, 127.0.0.1:8999 (or any 127.x.x.x), [::1]:8999, sandbox.test:8999, "
            "Shop.Test:9000, [::2]:8999");
}

TEST(SandboxAcceptedHosts, AllowHostTakesAHostWithOrWithoutAPort) {
  for (const char* name : {"sandbox.test", "sandbox.test:9000", "[::2]", "10.0.0.5"})
    EXPECT_TRUE(sandbox::IsHostName(name)) << name;
  for (const char* name : {"", "http://sandbox.test", "a b", "sandbox.test:x", "[::2", "a/b"})
    EXPECT_FALSE(sandbox::IsHostName(name)) << name;
}

// Origin and Sec-Fetch-Site against the accepted names, whatever Host the request was sent to:
// under DNS rebinding Host and Origin both name the other site.
TEST(SandboxSameOrigin, RefusesARequestFromAnotherSite) {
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

}  // namespace
