// The signature test vectors of docs/examples/vectors.json, which the docs and the reference
// verifiers use too, against paydesk's handlers and the sandbox.
#include <algorithm>
#include <span>
#include <string>

#include <gtest/gtest.h>
#include <boost/json/src.hpp>

#include "app/credentials.hpp"
#include "app/handlers.hpp"
#include "app/md5.hpp"
#include "app/pay.hpp"
#include "app/routes.hpp"
#include "http/dispatch.hpp"
#include "http/form/form.hpp"
#include "http/router.hpp"
#include "sandbox/payment.hpp"
#include "support/support.hpp"
#include "support/vectors.hpp"

namespace {

namespace json = boost::json;

// A notification vector's body: its bytes in hexadecimal where they are not UTF-8 text.
std::string Body(const json::object& vector) {
  return vector.contains("body_hex") ? FromHex(Text(vector, "body_hex")) : Text(vector, "body");
}

// A text member of vector, or fallback when the vector has none.
std::string TextOr(const json::object& vector, std::string_view name, std::string fallback) {
  // Presence decides, not content: a member that is there but empty is returned empty and does not
  // give way to the fallback.
  return vector.contains(name) ? Text(vector, name) : fallback;
}

// The order identifier that a source of 48 bytes 0xff gives; the request vectors use it.
bool AllOnes(std::span<std::uint8_t> out) {
  std::fill(out.begin(), out.end(), 0xff);
  return true;
}

// Fixes the order identifier, since the signatures recorded in the request vectors hold for that
// one identifier only.
void PayWithAllOnes(http::Response& res, const http::Request& req) {
  PayForOrder(res, req, UniqueIdFrom(AllOnes));
}

struct Exchange {
  std::optional<text::Failure> abandoned;
  std::string body;
  std::string console;
};

// Runs one request against a router the caller has set up. A failure is returned, not checked
// here, because some vectors expect the request to be abandoned. The content type is sent only
// with a body, so for an empty body that argument has no effect.
Exchange Serve(const http::Router& router, std::string target, std::string_view host,
               std::string_view body = {}, std::string method = "GET",
               std::string content_type = "application/x-www-form-urlencoded") {
  http::Request req;
  req.method = std::move(method);
  req.target = std::move(target);
  req.headers.Add("Host", std::string(host));
  if (!body.empty()) req.headers.Add("Content-Type", std::move(content_type));
  http::Response res;
  Exchange result;
  StdoutCapture capture;
  result.abandoned = http::ServeInMemory(router, req, body, res);
  result.console = capture.Take();
  result.body = res.body;
  return result;
}

// A request whose query is query, for reading its form (the form's values point into it).
http::Request WithQuery(std::string query) {
  http::Request req;
  req.method = "GET";
  req.target = "/?" + query;
  // The query is moved only after the target has been built from it. DecodeQuery is called by hand
  // because this request never passes through a router.
  req.raw_query = std::move(query);
  http::DecodeQuery(req);
  return req;
}

// Checks the vectors against the MD5 function alone, with no handler involved. A failure here
// therefore points to the vector or the hash, and one only in the tests below to how a signed text
// is put together. Vectors without signed_hex are passed over.
TEST(Vectors, EachSignedTextHashesToItsSignature) {
  for (std::string_view kind : {"request", "notification"}) {
    for (const json::value& item : Vectors().at(kind).as_array()) {
      const json::object& vector = item.as_object();
      if (!vector.contains("signed_hex")) continue;
      SCOPED_TRACE(Text(vector, "name"));
      // The signed text is hashed as raw bytes. Request vectors record the result as "key",
      // notification vectors as "expected".
      EXPECT_EQ(GetMd5String(FromHex(Text(vector, "signed_hex"))),
                Text(vector, kind == "request" ? "key" : "expected"));
    }
  }
}

TEST(Vectors, PaySignsEachRequestVector) {
  http::Router router;
  router.Handle("/pay", PayWithAllOnes, http::BodyUse::FormAndMultipart);
  for (const json::value& item : Vectors().at("request").as_array()) {
    const json::object& vector = item.as_object();
    SCOPED_TRACE(Text(vector, "name"));
    // The recorded key covers the order identifier, so if the two identifiers differ no signature
    // can match, and the test stops here with the clearer message.
    ASSERT_EQ(UniqueIdFrom(AllOnes), Text(vector, "orderid"));
    // Each vector brings its own credentials, so the object lives for one pass of the loop and
    // must exist before Serve.
    ScopedCredentials credentials(Text(vector, "appid"), Text(vector, "appkey"));
    Exchange result = Serve(router, "/pay?" + Text(vector, "query"), Text(vector, "host"));
    ASSERT_FALSE(result.abandoned);
    EXPECT_EQ(result.console, Text(vector, "key") + "\n");
    EXPECT_NE(result.body.find("\"key\":\"" + Text(vector, "key") + "\""), std::string::npos);
  }
}

// Takes the routes from RegisterRoutes, so /nodify is tested with the body handling it is
// registered with. There are three outcomes: a request abandoned for a missing field, a verified
// one, and a signature that does not match.
TEST(Vectors, NodifyGivesEachNotificationVectorsVerdict) {
  http::Router router;
  RegisterRoutes(router);
  for (const json::value& item : Vectors().at("notification").as_array()) {
    const json::object& vector = item.as_object();
    SCOPED_TRACE(Text(vector, "name"));
    // Only the appkey matters for a notification; NotificationSignature below takes no app
    // identifier either. The first argument is a filler.
    ScopedCredentials credentials("unused", Text(vector, "appkey"));
    const std::string query = Text(vector, "query");
    Exchange result = Serve(router, "/nodify" + (query.empty() ? "" : "?" + query), "127.0.0.1:888",
                            Body(vector), TextOr(vector, "method", "POST"),
                            TextOr(vector, "content_type", "application/x-www-form-urlencoded"));
    const std::string verdict = Text(vector, "verdict");
    // An abandoned request must name the missing field in its failure and print nothing. The
    // continue is needed because the checks that follow require a request that was served to its
    // end.
    if (verdict == "abandoned") {
      ASSERT_TRUE(result.abandoned);
      EXPECT_NE(
          result.abandoned->message.find("missing form field \"" + Text(vector, "missing") + "\""),
          std::string::npos)
          << result.abandoned->message;
      EXPECT_EQ(result.console, "");
      continue;
    }
    ASSERT_FALSE(result.abandoned) << result.abandoned->message;
    // A match prints one fixed line. Any other verdict prints two lines, the signature computed
    // here first and the received one second, so their order matters.
    EXPECT_EQ(result.console, verdict == "verified" ? "成功校验通知到账\n"
                                                    : Text(vector, "expected") + "\n" +
                                                          Text(vector, "received") + "\n");
    EXPECT_EQ(result.body, "");
  }
}

// Compares the sandbox's signatures with the same recorded values that the handlers are held to
// above, so the two sides can't drift apart unnoticed.
TEST(Vectors, TheSandboxSignsAsPaydeskChecks) {
  for (const json::value& item : Vectors().at("request").as_array()) {
    const json::object& vector = item.as_object();
    SCOPED_TRACE(Text(vector, "name"));
    const http::Request req = WithQuery(Text(vector, "query"));
    const http::Form form = http::ParseForm(req);
    const std::string url = "http://" + Text(vector, "host");
    // The values are matched to members by position and are all strings, so the compiler would not
    // notice two that were swapped. Keep them in the order in which PaymentRequest declares its
    // members.
    sandbox::PaymentRequest request{Text(vector, "appid"),
                                    "go商品",
                                    "",
                                    "key1",
                                    "key2",
                                    std::string(form.Value("money")),
                                    url + "/nodify",
                                    Text(vector, "orderid"),
                                    std::string(form.Value("paytype")),
                                    url + "/returnpage"};
    EXPECT_EQ(sandbox::RequestSignature(request, Text(vector, "appkey")), Text(vector, "key"));
  }
  for (const json::value& item : Vectors().at("notification").as_array()) {
    const json::object& vector = item.as_object();
    // Mismatched and abandoned vectors are left out; for a verified one the sandbox must arrive at
    // the expected signature.
    if (Text(vector, "verdict") != "verified") continue;
    SCOPED_TRACE(Text(vector, "name"));
    // Joins body and query into one query string, with the body first so that its fields come
    // before the query's. The body is read as URL-encoded text whatever content type the vector
    // names, so a verified vector must have a body in that form.
    const http::Request req = WithQuery(Body(vector) + "&" + Text(vector, "query"));
    const http::Form form = http::ParseForm(req);
    // Copies each value into a string of its own, as the form's values only point into req.
    auto field = [&](std::string_view name) { return std::string(form.Value(name)); };
    sandbox::Notification notification{field("pay_payrecords_nodeuuid"),
                                       field("orderid"),
                                       field("paytype"),
                                       field("realmoney"),
                                       field("keystring1"),
                                       field("keystring2"),
                                       field("key")};
    EXPECT_EQ(sandbox::NotificationSignature(notification, Text(vector, "appkey")),
              Text(vector, "expected"));
  }
}

}  // namespace
