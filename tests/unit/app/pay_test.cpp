/*
 * Sends payment requests through an in-memory router and checks the JSON reply, its content type
 * and the signature line on standard output against values computed elsewhere. PayWith ties the
 * handler to a known random source, which makes the order identifier, and so the signature,
 * repeatable. Serve runs one request and hands back an Exchange, which the tests compare with the
 * text that Reply builds. The handlers take no credentials as arguments, so a ScopedCredentials
 * object must be alive while a payment request is served.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/credentials.hpp"
#include "app/handlers.hpp"
#include "app/pay.hpp"
#include "http/dispatch.hpp"
#include "http/router.hpp"
#include "support/support.hpp"

namespace {

// Random sources with known output. The identifiers below were computed outside the code under
// test: printf the bytes | base64 | tr '+/' '-_', then printf '%s' that | md5sum.
bool PatternBytes(std::span<std::uint8_t> out) {
  // The cast keeps the low eight bits: the bytes run 250, 31, 68 and so on. As 37 is odd, no value
  // repeats within 256 bytes, so a changed byte order changes the identifier.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 37 + 250);
  return true;
}
constexpr std::string_view kPatternId = "ee3514270af53caf4da2787b25ad9b2e";

// Each six-bit group of such bytes is 63, which base64 writes as "/", so this identifier depends
// on the replacement of "/" by "_".
bool AllOnes(std::span<std::uint8_t> out) {
  std::fill(out.begin(), out.end(), 0xff);
  return true;
}
constexpr std::string_view kAllOnesId = "3cd4624c07593ec67b2daaa190268494";

bool Failing(std::span<std::uint8_t>) { return false; }

struct Exchange {
  std::string body;
  std::string content_type;
  std::string console;
};

// The source is a template argument, not a captured value, so each PayWith<...> is an ordinary
// function with a handler's signature.
template <RandomSource random>
void PayWith(http::Response& res, const http::Request& req) {
  PayForOrder(res, req, UniqueIdFrom(random));
}

// Serves one request in memory through the router as the server does, capturing standard output.
Exchange Serve(http::Handler handler, http::Request req, std::string_view body = {}) {
  http::Router router;
  router.Handle("/pay", std::move(handler), http::BodyUse::FormAndMultipart);
  http::Response res;
  StdoutCapture capture;
  auto failure = http::ServeInMemory(router, req, body, res);
  // The output is taken before the expectations run, so a failure message printed by GoogleTest
  // can't end up in the console text under comparison.
  std::string console = capture.Take();
  EXPECT_FALSE(failure.has_value());
  EXPECT_EQ(res.StatusOrOk(), 200u);
  return {res.body, std::string(res.headers.Get("Content-Type").value_or("")), console};
}

std::string Reply(std::string_view money, std::string_view host_url, std::string_view orderid,
                  std::string_view paytype, std::string_view key,
                  std::string_view id = "test-app") {
  return "{\"code\":1,\"data\":{\"appid\":\"" + std::string(id) +
         "\",\"goodsname\":\"go商品\",\"key\":\"" + std::string(key) +
         "\",\"keystring1\":\"key1\",\"keystring2\":\"key2\",\"money\":\"" + std::string(money) +
         "\",\"nodifyurl\":\"" + std::string(host_url) + "/nodify\",\"orderid\":\"" +
         std::string(orderid) + "\",\"paytype\":\"" + std::string(paytype) + "\",\"returnurl\":\"" +
         std::string(host_url) + "/returnpage\"},\"msg\":\"OK\",\"url\":\"\"}";
}

TEST(UniqueId, FromTheRandomSource) {
  EXPECT_EQ(UniqueIdFrom(PatternBytes), kPatternId);
  EXPECT_EQ(UniqueIdFrom(AllOnes), kAllOnesId);
  // A source that reports failure gives an empty identifier, not the hash of an unfilled buffer.
  EXPECT_EQ(UniqueIdFrom(Failing), "");
  auto is_hex32 = [](std::string_view id) {
    // The length test is needed as well: find_first_not_of also returns npos for an empty string,
    // which is what a failed source would give.
    return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  };
  std::string first = UniqueId();
  std::string second = UniqueId();
  EXPECT_TRUE(is_hex32(first)) << first;
  EXPECT_TRUE(is_hex32(second)) << second;
  EXPECT_NE(first, second);
}

// Each signature was computed outside the code under test with
// printf '%s' "<appid><appkey>go商品key1key2<money><nodifyurl><orderid><paytype><returnurl>" |
// md5sum
TEST(Pay, SignedReplies) {
  ScopedCredentials credentials("test-app", "test-key");
  struct Case {
    std::string what;
    http::Request req;
    std::string body;
    http::Handler handler;
    std::string reply;
  };
  // The delimiter "b" must agree with the boundary named in the Content-Type of the case that
  // sends this body. Its money part holds 1, and a file part follows.
  const std::string multipart_body =
      "--b\r\nContent-Disposition: form-data; name=\"money\"\r\n\r\n1\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\nfile\r\n--b--\r\n";
  std::vector<Case> cases = {
      {"query values, a host with a port",
       MakeRequest("GET", "/pay?money=12.5&paytype=wx", 11, {{"Host", "h:888"}}), "",
       PayWith<PatternBytes>,
       Reply("12.5", "http://h:888", kPatternId, "wx", "8731ce0dda8f57e1c21c15330399e998")},
      {"absolute-form target names the host; body before query",
       MakeRequest("POST", "http://abs.example:8080/pay?money=2&paytype=wallet", 11,
                   {{"Host", "other"}, {"Content-Type", "application/x-www-form-urlencoded"}}),
       "money=1", PayWith<PatternBytes>,
       Reply("1", "http://abs.example:8080", kPatternId, "wallet",
             "55127290ace2c70aa2b08d47c757280f")},
      {"multipart value after a file part, any method",
       MakeRequest("GET", "http://abs.example:8080/pay?paytype=wallet", 11,
                   {{"Host", "other"}, {"Content-Type", "multipart/form-data; boundary=b"}}),
       multipart_body, PayWith<PatternBytes>,
       Reply("1", "http://abs.example:8080", kPatternId, "wallet",
             "55127290ace2c70aa2b08d47c757280f")},
      {"HTTP/1.0 without Host", MakeRequest("GET", "/pay", 10, {}), "", PayWith<PatternBytes>,
       Reply("", "http://", kPatternId, "", "597134ca45a7d1022f3ef1abeec68425")},
      {"empty Host header", MakeRequest("GET", "/pay", 11, {{"Host", ""}}), "",
       PayWith<PatternBytes>,
       Reply("", "http://", kPatternId, "", "597134ca45a7d1022f3ef1abeec68425")},
      {"money signed raw, shown escaped",
       MakeRequest("GET", "/pay?money=a%26b%3Cc%3E&paytype=wx", 11, {{"Host", "h"}}), "",
       PayWith<AllOnes>,
       Reply("a\\u0026b\\u003cc\\u003e", "http://h", kAllOnesId, "wx",
             "920242a4f1aa6f234d96ab4568532d12")},
      {"failing random source", MakeRequest("POST", "/pay?money=5&paytype=wx", 11, {{"Host", "h"}}),
       "", PayWith<Failing>, Reply("5", "http://h", "", "wx", "5b2954a581f8fb95e2721038718653c1")},
      {"invalid UTF-8 money signed raw, shown replaced",
       MakeRequest("HEAD", "/pay?money=%ff%e4%b8&paytype=wx", 11, {{"Host", "h"}}), "",
       PayWith<PatternBytes>,
       Reply("\\ufffd\\ufffd\\ufffd", "http://h", kPatternId, "wx",
             "2c53dad60f91906a590aab7447dee7ce")},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exchange exchange = Serve(c.handler, c.req, c.body);
    EXPECT_EQ(exchange.body, c.reply);
    EXPECT_EQ(exchange.content_type, "text/plain; charset=utf-8");
    // The console line is the signature alone.
    std::string key = c.reply.substr(c.reply.find("\"key\":\"") + 7, 32);
    // The key is cut from the expected reply: 7 characters of "key":" are skipped and 32
    // hexadecimal digits taken. The closing quote in the search text keeps keystring1 from
    // matching.
    EXPECT_EQ(exchange.console, key + "\n");
  }
}

// Neither missing credentials nor a missing order identifier stops a reply; the signature is still
// made from the fixed texts and the two addresses, and still printed.
TEST(Pay, EmptyCredentialsStillSign) {
  ScopedCredentials credentials("", "");
  Exchange exchange = Serve(PayWith<Failing>, MakeRequest("GET", "/pay", 10, {}));
  EXPECT_EQ(exchange.body, Reply("", "http://", "", "", "e338c7abaea4da252d8dd8500c98635c", ""));
  EXPECT_EQ(exchange.console, "e338c7abaea4da252d8dd8500c98635c\n");
}

// Uses Pay itself, with its real random source. The two requests are equal, so only the order
// identifier can make the replies differ.
TEST(Pay, EachCallANewOrder) {
  ScopedCredentials credentials("test-app", "test-key");
  auto request = MakeRequest("GET", "/pay?money=1&paytype=wx", 11, {{"Host", "h"}});
  Exchange first = Serve(Pay, request);
  Exchange second = Serve(Pay, request);
  auto field = [](const std::string& body, std::string_view name) {
    // Steps over the name and the four characters around it, two quotes, a colon and a quote, so
    // 11 for orderid. The name must be present, and the value ends at the next quote, so it can't
    // contain an escaped one.
    size_t at = body.find("\"" + std::string(name) + "\":\"") + name.size() + 4;
    return body.substr(at, body.find('"', at) - at);
  };
  EXPECT_EQ(field(first.body, "orderid").size(), 32u);
  EXPECT_NE(field(first.body, "orderid"), field(second.body, "orderid"));
  // The identifier is part of the signed text, so a new one must change the signature too.
  EXPECT_NE(field(first.body, "key"), field(second.body, "key"));
  EXPECT_EQ(first.console, field(first.body, "key") + "\n");
  EXPECT_EQ(second.console, field(second.body, "key") + "\n");

  // With the source failing for both, the identifiers are empty and the signatures equal.
  Exchange failed_first = Serve(PayWith<Failing>, request);
  Exchange failed_second = Serve(PayWith<Failing>, request);
  EXPECT_EQ(field(failed_first.body, "orderid"), "");
  EXPECT_EQ(failed_first.body, failed_second.body);
}

}  // namespace
