/*
 * Tests two layers of request handling: Router::Find, which maps a path to a route, and
 * ServeInMemory, which takes a request through target parsing, head checks, redirects and the
 * handler with no socket. MakeRouter and MakeRequest supply the same routes and a well-formed
 * request, and a test then changes only the part it is about. Since the plain handlers write their
 * own pattern, the response body tells which route ran. ServeInMemory returns a log text when a
 * handler fails and an empty optional otherwise, so failures are judged by that text and not by
 * the response.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "http/abandon.hpp"
#include "http/form.hpp"
#include "http/router.hpp"
#include "http/serve.hpp"

namespace {

// A router shaped like the service's, whose handlers write their own pattern.
http::Router MakeRouter() {
  http::Router router;
  // The loop variable is a std::string and the lambda captures it by value, because the handlers
  // run long after the loop has ended. A captured reference would dangle.
  for (std::string pattern : {"/css/", "/js/", "/image/", "/", "/pay", "/nodify"}) {
    router.Handle(pattern,
                  [pattern](http::Response& res, const http::Request&) { res.Write(pattern); });
  }
  router.Handle("/fails", [](http::Response&, const http::Request&) {
    http::Abandon("missing form field \"x\"");
  });
  router.Handle("/throws",
                [](http::Response&, const http::Request&) { throw std::runtime_error("boom"); });
  // Puts the decoded form value into the exception text, so that a request can choose what reaches
  // the log.
  router.Handle("/throws-what-it-got", [](http::Response&, const http::Request& req) {
    throw std::runtime_error("bad x: " + std::string(http::ParseForm(req).Value("x")));
  });
  router.Handle("/out-of-memory",
                [](http::Response&, const http::Request&) { throw std::bad_alloc(); });
  return router;
}

// The version is major times ten plus minor: 11 is HTTP/1.1, 10 is HTTP/1.0. The remote address
// set here is what the log lines in the last test begin with, and the Host header is there because
// a 1.1 request without one gets 400.
http::Request MakeRequest(std::string method, std::string target, int version = 11) {
  http::Request req;
  req.method = std::move(method);
  req.target = std::move(target);
  req.version = version;
  req.remote_address = "127.0.0.1:5000";
  req.headers.Add("Host", "shop.example:888");
  return req;
}

// A pattern ending in a slash matches everything beneath it, while one without matches that exact
// path only, so "/pay/" and "/payment" both fall back to "/". Matching is case-sensitive. Find
// itself gives "/" for "/css"; the redirect to "/css/" is added later, when the request is served.
TEST(Router, LongestPatternWinsAndSubtreesEndInSlash) {
  http::Router router = MakeRouter();
  struct Case {
    const char* path;
    const char* pattern;
  } cases[] = {
      {"/", "/"},
      {"/pay", "/pay"},
      {"/pay/", "/"},
      {"/payment", "/"},
      {"/css/", "/css/"},
      {"/css/a/b.css", "/css/"},
      {"/CSS/x", "/"},
      {"/css", "/"},
      {"/favicon.ico", "/"},
      {"/nodify", "/nodify"},
      {"/image/x.png", "/image/"},
      {"/jsx", "/"},
  };
  for (const Case& c : cases) {
    const http::Route* route = router.Find(c.path);
    ASSERT_NE(route, nullptr) << c.path;
    EXPECT_EQ(route->pattern, c.pattern) << c.path;
  }
}

TEST(Router, LaterRegistrationOfAPatternReplacesTheEarlier) {
  http::Router router;
  router.Handle("/a", [](http::Response& res, const http::Request&) { res.Write("1"); });
  router.Handle("/a", [](http::Response& res, const http::Request&) { res.Write("2"); });
  http::Response res;
  // Calls the handler directly, so the body shows which registration survived: "2" alone means the
  // first was replaced, whereas "12" would mean that both ran.
  router.Find("/a")->handler(res, http::Request{});
  EXPECT_EQ(res.body, "2");
}

// A path that is not in its clean form is redirected to that form, and a missing final slash is
// added in the same step: "/css/../image" goes straight to "/image/". The query survives cleaning
// ("/pay?money=1") but not the slash redirect ("/css?q=1" gives "/css/"). GET gets a small link as
// body, POST and PUT get none. CONNECT skips cleaning, so "/a/../pay" is matched as it stands and
// lands on "/".
TEST(Serve, RoutingRules) {
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
    const char* location;  // null: none
    const char* body;
  } cases[] = {
      {"GET", "/pay", 200, nullptr, "/pay"},
      {"GET", "/css", 301, "/css/", "<a href=\"/css/\">Moved Permanently</a>.\n\n"},
      {"GET", "/css?q=1", 301, "/css/", "<a href=\"/css/\">Moved Permanently</a>.\n\n"},
      {"POST", "/js", 301, "/js/", ""},
      {"GET", "/a/../pay?money=1", 301, "/pay?money=1",
       "<a href=\"/pay?money=1\">Moved Permanently</a>.\n\n"},
      {"PUT", "//pay", 301, "/pay", ""},
      {"GET", "/x/./y/", 301, "/x/y/", "<a href=\"/x/y/\">Moved Permanently</a>.\n\n"},
      {"GET", "/css/../image", 301, "/image/", "<a href=\"/image/\">Moved Permanently</a>.\n\n"},
      {"GET", "/a/..", 301, "/", "<a href=\"/\">Moved Permanently</a>.\n\n"},
      {"CONNECT", "/a/../pay", 200, nullptr, "/"},
      {"GET", "/%3C%22x/../y", 301, "/y", "<a href=\"/y\">Moved Permanently</a>.\n\n"},
      {"GET", "/a%20b/./c", 301, "/a%20b/c", "<a href=\"/a%20b/c\">Moved Permanently</a>.\n\n"},
      {"GET", "/<x>/./c", 301, "/%3Cx%3E/c", "<a href=\"/%3Cx%3E/c\">Moved Permanently</a>.\n\n"},
      {"GET", "http://other:1/pay", 200, nullptr, "/pay"},
      {"GET", "http://other:1", 301, "/", "<a href=\"/\">Moved Permanently</a>.\n\n"},
      {"OPTIONS", "*", 200, nullptr, ""},
      {"GET", "*", 400, nullptr, ""},
      {"GET", "/pay%zz", 400, nullptr, "400 Bad Request"},
      {"GET", "pay", 400, nullptr, "400 Bad Request"},
  };
  http::Router router = MakeRouter();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // Built anew for each case, since serving fills in fields of the request.
    http::Request req = MakeRequest(c.method, c.target);
    http::Response res;
    // An empty result means that no handler failed; redirects and 400 answers count as normal
    // outcomes too.
    EXPECT_FALSE(http::ServeInMemory(router, req, "", res));
    EXPECT_EQ(res.status, c.status);
    auto location = res.headers.Get("Location");
    if (c.location == nullptr) {
      EXPECT_FALSE(location);
    } else {
      EXPECT_EQ(location.value_or("(none)"), c.location);
    }
    EXPECT_EQ(res.body, c.body);
  }
}

// ParseTarget replaces the host only if the target carries one. User information before the "@" is
// dropped, the port is kept, and an empty authority, as in the last case, leaves the earlier host
// in place.
TEST(Serve, HostComesFromAnAbsoluteTargetElseTheHeader) {
  struct Case {
    const char* target;
    const char* host;
  } cases[] = {
      {"/pay", "shop.example:888"},
      {"http://elsewhere:81/pay", "elsewhere:81"},
      {"http://user@elsewhere/pay?x", "elsewhere"},
      {"http:///pay", "shop.example:888"},
  };
  for (const Case& c : cases) {
    http::Request req = MakeRequest("GET", c.target);
    // Preset by hand because ParseTarget is called directly here, without the step that reads the
    // Host header.
    req.host = "shop.example:888";
    ASSERT_TRUE(http::ParseTarget(req)) << c.target;
    EXPECT_EQ(req.host, c.host) << c.target;
    EXPECT_EQ(req.path, "/pay") << c.target;
  }
}

TEST(Serve, HeadChecks) {
  http::Router router = MakeRouter();
  {
    http::Request req = MakeRequest("GET", "/pay");
    req.headers.Clear();
    http::Response res;
    http::ServeInMemory(router, req, "", res);
    EXPECT_EQ(res.status, 400u) << "HTTP/1.1 needs a Host header";
  }
  {
    // Version 1.0 may come without a Host header; the request is served and its host stays empty.
    http::Request req = MakeRequest("GET", "/pay", 10);
    req.headers.Clear();
    http::Response res;
    http::ServeInMemory(router, req, "", res);
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(req.host, "");
  }
  {
    http::Request req = MakeRequest("GET", "/pay");
    // Add keeps the Host that MakeRequest put in, so the request now carries two, which is refused
    // even though either would do alone.
    req.headers.Add("Host", "second");
    http::Response res;
    http::ServeInMemory(router, req, "", res);
    EXPECT_EQ(res.status, 400u);
  }
}

// Bytes below 0x20 and the byte 0x7f are refused, tab included, while "~" (0x7e) and bytes from
// 0x80 up pass, so raw UTF-8 paths are served. The positions vary because long text is scanned in
// blocks: the bad byte comes first, in the middle, at offset 16 ("/css/0123456789a" is 16 bytes)
// and last. The NUL case gives its length, 6, since a plain literal would end before it.
TEST(Serve, ControlBytesInTheTargetOrHostAreRefused) {
  http::Router router = MakeRouter();
  const std::string long_path = "/css/a-long-enough-name";  // scanned by the block
  struct Case {
    std::string target;
    std::string host;
    unsigned status;
  };
  const Case cases[] = {
      {long_path + ".css", "shop.example:888", 200},
      {long_path + "\xe4\xb8\xad~.css", "shop.example:888", 200},
      {std::string("/css/\x00", 6), "shop.example:888", 400},
      {"/css/a\x1f", "shop.example:888", 400},
      {"\x7f" + long_path, "shop.example:888", 400},
      {long_path + "\x01" + long_path, "shop.example:888", 400},
      {long_path + "\t", "shop.example:888", 400},
      {"/css/0123456789a\x01" + long_path, "shop.example:888", 400},  // in the second block
      {long_path + long_path + "\x1f", "shop.example:888", 400},      // in the last bytes
      {"/\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad\xe6\x96\x87" + long_path, "shop.example:888", 200},
      {long_path, "shop.example\x7f:888", 400},
      {long_path, "a-long-host.example\r", 400},
  };
  for (const Case& c : cases) {
    // PrintToString escapes the control bytes, which would otherwise go raw into the test output.
    SCOPED_TRACE(testing::PrintToString(c.target + " " + c.host));
    http::Request req = MakeRequest("GET", c.target);
    // Removes the default Host first; with two of them every case would get 400 for the wrong
    // reason.
    req.headers.Clear();
    req.headers.Add("Host", c.host);
    http::Response res;
    http::ServeInMemory(router, req, "", res);
    EXPECT_EQ(res.status, c.status);
  }
}

// One binary control byte makes a body octet-stream, but tab, CR, LF, form feed and escape count
// as text. Only the start of the body is examined: after 600 letters a 0x01 no longer matters.
// JSON gets no type of its own. The space after \x0c ends the hex escape, which would otherwise
// take in the "e" of "esc".
TEST(Serve, UnlabelledBodiesAreSniffed) {
  struct Case {
    std::string body;
    const char* type;
  } cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"{\"code\":1}", "text/plain; charset=utf-8"},
      {std::string("a\x01", 2), "application/octet-stream"},
      {std::string("tab\tcr\rlf\nff\x0c esc\x1b"), "text/plain; charset=utf-8"},
      {std::string(600, 'a') + '\x01', "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    http::Response res;
    res.Write(c.body);
    http::CompleteResponse(res);
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(res.headers.Get("Content-Type").value_or(""), c.type) << c.body.size();
  }
  // A type set by the handler wins: this empty body would be sniffed as text/plain.
  http::Response labelled;
  labelled.headers.Set("Content-Type", "text/html; charset=utf-8");
  http::CompleteResponse(labelled);
  EXPECT_EQ(labelled.headers.Get("Content-Type").value_or(""), "text/html; charset=utf-8");
}

TEST(Serve, AbandonedAndFailingHandlersAreLoggedNotAnswered) {
  http::Router router = MakeRouter();
  http::Request req = MakeRequest("GET", "/fails");
  http::Response res;
  auto log = http::ServeInMemory(router, req, "", res);
  ASSERT_TRUE(log);
  // rfind with position 0 can match only at the start, so this is a starts-with test that leaves
  // the trace after it free to vary.
  EXPECT_EQ(log->rfind("http: panic serving 127.0.0.1:5000: missing form field \"x\"\n", 0), 0u)
      << *log;
  EXPECT_NE(log->find("routing_test.cpp"), std::string::npos) << "the trace names where";

  http::Request throwing = MakeRequest("GET", "/throws");
  log = http::ServeInMemory(router, throwing, "", res);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->rfind("http: panic serving 127.0.0.1:5000: boom\n", 0), 0u) << *log;

  // A failure's text may carry what the client sent: it cannot start a log line of its own.
  http::Request forging = MakeRequest("GET", "/throws-what-it-got?x=1%0Ahttp:+forged%1b");
  log = http::ServeInMemory(router, forging, "", res);
  ASSERT_TRUE(log);
  // Compares the whole log. %0A and %1b decode to a newline and an escape byte, which must appear
  // as the visible text \n and \x1b, leaving the log's own two line ends as the only real ones.
  // The last line names the path without its query.
  EXPECT_EQ(*log,
            "http: panic serving 127.0.0.1:5000: bad x: 1\\nhttp: forged\\x1b\nhandler for "
            "/throws-what-it-got threw\n");

  // bad_alloc is not a runtime_error like the exceptions above, so this shows that the log does
  // not depend on that type.
  http::Request starving = MakeRequest("GET", "/out-of-memory");
  log = http::ServeInMemory(router, starving, "", res);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->rfind("http: panic serving 127.0.0.1:5000: std::bad_alloc\n", 0), 0u) << *log;
}

}  // namespace
