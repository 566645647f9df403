/*
 * Checks how a request is matched to a handler and what is answered when none should run.
 * MakeRouter supplies handlers that write their own pattern, so a response body tells which route
 * was taken, along with others that fail in different ways. Most tests build a request with
 * RoutedRequest and pass it to ServeInMemory, which fills the response and returns a log entry
 * only when the handler failed. Redirects and refusals are ordinary answers and return no entry.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/abandon.hpp"
#include "http/dispatch.hpp"
#include "http/form/form.hpp"
#include "http/router.hpp"
#include "support/support.hpp"

namespace {

// A router shaped like the service's, whose handlers write their own pattern.
http::Router MakeRouter() {
  http::Router router;
  // Each handler captures its pattern by value, because the loop variable is gone by the time a
  // request is served.
  for (std::string pattern : {"/css/", "/js/", "/image/", "/", "/pay", "/nodify"}) {
    router.Handle(pattern,
                  [pattern](http::Response& res, const http::Request&) { res.Write(pattern); });
  }
  // Gives up through Abandon instead of throwing in the handler itself; the log must still carry
  // this text and name this source file.
  router.Handle("/fails", [](http::Response&, const http::Request&) {
    http::Abandon("missing form field \"x\"");
  });
  router.Handle("/throws",
                [](http::Response&, const http::Request&) { throw std::runtime_error("boom"); });
  // Puts a decoded form value into the exception text, so bytes chosen by the client reach the log
  // message.
  router.Handle("/throws-what-it-got", [](http::Response&, const http::Request& req) {
    throw std::runtime_error("bad x: " + std::string(http::ParseForm(req).Value("x")));
  });
  router.Handle("/out-of-memory",
                [](http::Response&, const http::Request&) { throw std::bad_alloc(); });
  return router;
}

// version is the major and minor digit together, 11 for HTTP/1.1 and 10 for HTTP/1.0. The remote
// address is set because it appears in the log line of a failing handler.
http::Request RoutedRequest(std::string method, std::string target, int version = 11) {
  http::Request req =
      MakeRequest(std::move(method), std::move(target), version, {{"Host", "shop.example:888"}});
  req.remote_address = "127.0.0.1:5000";
  return req;
}

// A pattern ending in "/" covers everything below it, any other only the exact path: "/pay/" does
// not match "/pay" and falls to "/". For "/css/a/b.css" both "/" and "/css/" match, and the longer
// wins. Find also sends plain "/css" to "/"; the redirect to "/css/" is made when the request is
// served.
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
    // Fatal, since the next line follows the pointer.
    ASSERT_NE(route, nullptr) << c.path;
    EXPECT_EQ(route->pattern, c.pattern) << c.path;
  }
}

TEST(Router, LaterRegistrationOfAPatternReplacesTheEarlier) {
  http::Router router;
  router.Handle("/a", [](http::Response& res, const http::Request&) { res.Write("1"); });
  router.Handle("/a", [](http::Response& res, const http::Request&) { res.Write("2"); });
  http::Response res;
  // Calls the handler directly, without serving. The body is "2" and not "12", so the earlier
  // handler did not run as well.
  router.Find("/a")->handler(res, http::Request{});
  EXPECT_EQ(res.body, "2");
}

// Two kinds of redirect differ in the query: cleaning "/a/../pay?money=1" keeps it, adding the
// slash to "/css?q=1" drops it. Both can happen in one step, so "/css/../image" goes straight to
// "/image/". CONNECT paths are not cleaned, which is why "/a/../pay" reaches the "/" handler. Only
// GET redirects carry the small HTML body here, POST and PUT have none.
TEST(Serve, RoutingRules) {
  struct Case {
    const char* method;
    const char* target;
    // The 400 answers are not all alike: "*" with GET has an empty body, while a bad escape or a
    // target without its leading slash gets the text "400 Bad Request".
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
    http::Request req = RoutedRequest(c.method, c.target);
    http::Response res;
    // No log entry for any of these, the 400 answers included: a refused request is not a failed
    // handler.
    EXPECT_FALSE(http::ServeInMemory(router, req, "", res));
    EXPECT_EQ(res.status, c.status);
    auto location = res.headers.Get("Location");
    // No redirect means no Location header at all; an empty one would fail here.
    if (c.location == nullptr) {
      EXPECT_FALSE(location);
    } else {
      EXPECT_EQ(location.value_or("(none)"), c.location);
    }
    EXPECT_EQ(res.body, c.body);
  }
}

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
    http::Request req = RoutedRequest("GET", c.target);
    // Set by hand because ParseTarget is called alone here, outside the serving steps that look at
    // the Host header.
    req.host = "shop.example:888";
    ASSERT_EQ(http::ParseTarget(req), std::nullopt) << c.target;
    EXPECT_EQ(req.host, c.host) << c.target;
    EXPECT_EQ(req.path, "/pay") << c.target;
  }
}

TEST(Serve, HeadChecks) {
  http::Router router = MakeRouter();
  {
    http::Request req = RoutedRequest("GET", "/pay");
    // Takes away the Host header that RoutedRequest always adds.
    req.headers.Clear();
    http::Response res;
    http::ServeInMemory(router, req, "", res);
    EXPECT_EQ(res.status, 400u) << "HTTP/1.1 needs a Host header";
  }
  {
    // The same request as HTTP/1.0 may come without Host and is served with an empty host.
    http::Request req = RoutedRequest("GET", "/pay", 10);
    req.headers.Clear();
    http::Response res;
    http::ServeInMemory(router, req, "", res);
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(req.host, "");
  }
  {
    http::Request req = RoutedRequest("GET", "/pay");
    // Two Host headers are refused even though each would be valid alone.
    req.headers.Add("Host", "second");
    http::Response res;
    http::ServeInMemory(router, req, "", res);
    EXPECT_EQ(res.status, 400u);
  }
}

// Control bytes, 0x7f included, are refused wherever they stand, while "~" (0x7e) and bytes from
// 0x80 up pass in the target. Positions vary because the scan goes by blocks: in
// "/css/0123456789a\x01" the control byte follows 16 others, and other cases have it at the very
// start or end.
TEST(Serve, ControlBytesInTheTargetOrHostAreRefused) {
  http::Router router = MakeRouter();
  const std::string long_path = "/css/a-long-enough-name";  // scanned by the block
  struct Case {
    std::string target;
    std::string host;
    unsigned status;
  };
  // The entry with a zero byte gives its length, 6, since the literal would otherwise end after
  // "/css/".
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
    SCOPED_TRACE(testing::PrintToString(c.target + " " + c.host));
    http::Request req = RoutedRequest("GET", c.target);
    // Replaces the usual Host header, because a second one would give 400 for another reason.
    req.headers.Clear();
    req.headers.Add("Host", c.host);
    http::Response res;
    http::ServeInMemory(router, req, "", res);
    EXPECT_EQ(res.status, c.status);
  }
}

TEST(Serve, InvalidHostsAreRefusedBeforeAnyHandler) {
  struct Case {
    std::string target;
    std::string host;  // the Host header
    unsigned status;
    const char* seen;  // the host the handler sees, when it runs
  };
  const Case cases[] = {
      {"/pay", "shop.example:888", 200, "shop.example:888"},
      {"/pay", "SHOP.example", 200, "SHOP.example"},
      {"/pay", "[::1]:888", 200, "[::1]:888"},
      {"/pay", "10.0.0.1", 200, "10.0.0.1"},
      {"/pay", "a%20b", 200, "a%20b"},
      {"/pay", "", 200, ""},
      {"/pay", "a b", 400, nullptr},
      {"/pay", "a/b", 400, nullptr},
      {"/pay", "\xe4\xb8\xad", 400, nullptr},
      {"/pay", "h:x", 400, nullptr},
      {"http://other:81/pay", "shop.example", 200, "other:81"},
      {"http://[::1]/pay", "shop.example", 200, "[::1]"},
      {"http://\xe4\xb8\xad/pay", "shop.example", 400, nullptr},
      {"http://a%zz/pay", "shop.example", 400, nullptr},
      {"http://[::1/pay", "shop.example", 400, nullptr},
      {"http://other/pay", "a/b", 400, nullptr},  // the header must be valid all the same
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.target + " " + c.host));
    // Tells a handler that never ran from one that saw an empty host, which is a valid case in the
    // table.
    std::string seen = "(no handler)";
    http::Router router;
    // Writes to seen through a reference, so seen is declared before the router that holds the
    // handler.
    router.Handle("/pay", [&seen](http::Response&, const http::Request& req) { seen = req.host; });
    http::Request req = RoutedRequest("GET", c.target);
    req.headers.Clear();
    req.headers.Add("Host", c.host);
    http::Response res;
    http::ServeInMemory(router, req, "", res);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(seen, c.seen == nullptr ? "(no handler)" : c.seen);
  }
}

// HEAD is sent the length of GET's body, so it must be given that body: the same reply in memory.
TEST(Serve, HeadIsAnsweredAsGet) {
  http::Router router = MakeRouter();
  // Covers both kinds of redirect, a handler, the fallback to "/" and a refused target, since each
  // could treat HEAD in its own way.
  for (const char* target : {"/css", "/x/../pay?a=1", "//pay", "/pay", "/nowhere", "/pay%zz"}) {
    SCOPED_TRACE(target);
    http::Request get = RoutedRequest("GET", target);
    http::Request head = RoutedRequest("HEAD", target);
    http::Response get_res;
    http::Response head_res;
    EXPECT_FALSE(http::ServeInMemory(router, get, "", get_res));
    EXPECT_FALSE(http::ServeInMemory(router, head, "", head_res));
    EXPECT_EQ(head_res.status, get_res.status);
    EXPECT_EQ(head_res.body, get_res.body);
    // Copies the header entries into vectors, so they are compared one by one and in order.
    auto fields = [](const http::Response& res) {
      return std::vector<http::Fields::Entry>(res.headers.entries().begin(),
                                              res.headers.entries().end());
    };
    EXPECT_EQ(fields(head_res), fields(get_res));
  }
}

// The type is judged from the bytes alone, so JSON counts as plain text. Tab, line ends, form feed
// and escape are text, 0x01 is not. After 600 letters the same 0x01 no longer matters, because
// only the beginning of the body is examined.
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
    // Sets neither status nor type, so both expected values come from the defaults and from
    // CompleteResponse.
    res.Write(c.body);
    http::CompleteResponse(res);
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(res.headers.Get("Content-Type").value_or(""), c.type) << c.body.size();
  }
  // A type that is already set stays, even with an empty body that would otherwise be labelled
  // plain text.
  http::Response labelled;
  labelled.headers.Set("Content-Type", "text/html; charset=utf-8");
  http::CompleteResponse(labelled);
  EXPECT_EQ(labelled.headers.Get("Content-Type").value_or(""), "text/html; charset=utf-8");
}

TEST(Serve, AbandonedAndFailingHandlersAreLoggedNotAnswered) {
  http::Router router = MakeRouter();
  http::Request req = RoutedRequest("GET", "/fails");
  http::Response res;
  // The entry is returned to the caller and not put into the response, so the failure text is
  // checked on the log only.
  auto log = http::ServeInMemory(router, req, "", res);
  ASSERT_TRUE(log);
  // rfind with position 0 can match only at the start, so this tests a prefix; the trace after it
  // is left open.
  EXPECT_EQ(log->message.rfind("http: panic serving 127.0.0.1:5000: missing form field \"x\"\n", 0),
            0u)
      << log->message;
  EXPECT_NE(log->message.find("routing_test.cpp"), std::string::npos) << "the trace names where";

  http::Request throwing = RoutedRequest("GET", "/throws");
  log = http::ServeInMemory(router, throwing, "", res);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->message.rfind("http: panic serving 127.0.0.1:5000: boom\n", 0), 0u)
      << log->message;

  // A failure's text may carry what the client sent: it cannot start a log line of its own.
  http::Request forging = RoutedRequest("GET", "/throws-what-it-got?x=1%0Ahttp:+forged%1b");
  log = http::ServeInMemory(router, forging, "", res);
  ASSERT_TRUE(log);
  // Compared in full, not as a prefix: both control bytes appear as the visible text \n and \x1b,
  // and the only real line ends are the two that the log writes itself.
  EXPECT_EQ(log->message,
            "http: panic serving 127.0.0.1:5000: bad x: 1\\nhttp: forged\\x1b\nhandler for "
            "/throws-what-it-got threw\n");

  // Running out of memory in a handler is reported like other exceptions, with the exception's own
  // text as the reason.
  http::Request starving = RoutedRequest("GET", "/out-of-memory");
  log = http::ServeInMemory(router, starving, "", res);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->message.rfind("http: panic serving 127.0.0.1:5000: std::bad_alloc\n", 0), 0u)
      << log->message;
}

}  // namespace
