#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/credentials.hpp"
#include "app/routes.hpp"
#include "http/dispatch.hpp"
#include "http/router.hpp"
#include "support/support.hpp"

namespace {

// Digests made with md5sum over appkey "test-key" + keystring1 + keystring2 + orderid +
// pay_payrecords_nodeuuid + paytype + realmoney, with the fields of kFields below.
constexpr char kGenuineKey[] = "8a9f16d991cf49941a71cb3a9ebcfc3c";      // realmoney 10.00
constexpr char kEmptyMoneyKey[] = "ab820a434941db9291a256eb13514df0";   // realmoney empty
constexpr char kMoneyTenKey[] = "1c5090ae628c78f5be000582b217b0d5";     // realmoney 10
constexpr char kSpacedMoneyKey[] = "f30d9fd127669409a7340cc56ebc5059";  // realmoney "1 000"

// Everything but the key, URL-encoded.
const std::string kFields =
    "pay_payrecords_nodeuuid=4f1c2d&orderid=order-1&paytype=1&realmoney=10.00"
    "&keystring1=key1&keystring2=key2";

struct Exchange {
  std::optional<text::Failure> abandoned;  // the layer's log text when the handler gave up
  http::Response response;
  std::string console;
};

class Payment : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_appid_ = appid;
    saved_appkey_ = appkey;
    appid = "test-app";
    appkey = "test-key";
    RegisterRoutes(router_);
  }
  void TearDown() override {
    appid = saved_appid_;
    appkey = saved_appkey_;
  }

  Exchange Send(std::string method, std::string target, std::string content_type = "",
                std::string body = "") {
    http::Request req;
    req.method = std::move(method);
    req.target = std::move(target);
    req.remote_address = "127.0.0.1:40000";
    req.headers.Add("Host", "127.0.0.1:888");
    if (!content_type.empty()) req.headers.Add("Content-Type", content_type);
    Exchange result;
    StdoutCapture capture;
    result.abandoned = http::ServeInMemory(router_, req, body, result.response);
    result.console = capture.Take();
    return result;
  }

  http::Router router_;

 private:
  std::string saved_appid_, saved_appkey_;
};

const char kUrlEncoded[] = "application/x-www-form-urlencoded";

struct VerdictCase {
  const char* name;
  const char* method;
  std::string target;
  const char* content_type;
  std::string body;
  std::string console;
};

TEST_F(Payment, NotificationVerdicts) {
  const std::string ok = "成功校验通知到账\n";
  const std::string expected_line = std::string(kGenuineKey) + "\n";
  const std::vector<VerdictCase> cases = {
      {"genuine in the query", "GET", "/nodify?" + kFields + "&key=" + kGenuineKey, "", "", ok},
      {"genuine in a POST body", "POST", "/nodify", kUrlEncoded, kFields + "&key=" + kGenuineKey,
       ok},
      {"genuine in a PUT body", "PUT", "/nodify", kUrlEncoded, kFields + "&key=" + kGenuineKey, ok},
      {"content type with parameters", "POST", "/nodify",
       "Application/X-WWW-Form-Urlencoded; charset=utf-8", kFields + "&key=" + kGenuineKey, ok},
      {"split between query and body", "POST",
       "/nodify?pay_payrecords_nodeuuid=4f1c2d&orderid=order-1&paytype=1", kUrlEncoded,
       std::string("realmoney=10.00&keystring1=key1&keystring2=key2&key=") + kGenuineKey, ok},
      {"body wins over query", "POST", "/nodify?realmoney=99.00&key=0000", kUrlEncoded,
       kFields + "&key=" + kGenuineKey, ok},
      {"body wins even when the query is right", "POST",
       "/nodify?" + kFields + "&key=" + kGenuineKey, kUrlEncoded, "realmoney=99.00",
       "e0be90d91ef1c1689a5d884610735b61\n" + std::string(kGenuineKey) + "\n"},
      {"first of repeated values", "GET",
       "/nodify?" + kFields + "&key=" + kGenuineKey + "&key=bad&realmoney=1", "", "", ok},
      {"one character changed", "GET",
       "/nodify?" + kFields + "&key=8a9f16d991cf49941a71cb3a9ebcfc3d", "", "",
       expected_line + "8a9f16d991cf49941a71cb3a9ebcfc3d\n"},
      {"empty key", "GET", "/nodify?" + kFields + "&key=", "", "", expected_line + "\n"},
      {"key without =", "GET", "/nodify?" + kFields + "&key", "", "", expected_line + "\n"},
      {"upper-case key", "GET", "/nodify?" + kFields + "&key=8A9F16D991CF49941A71CB3A9EBCFC3C", "",
       "", expected_line + "8A9F16D991CF49941A71CB3A9EBCFC3C\n"},
      {"key with a suffix", "GET", "/nodify?" + kFields + "&key=" + kGenuineKey + "0", "", "",
       expected_line + kGenuineKey + "0\n"},
      {"key cut short", "GET", "/nodify?" + kFields + "&key=8a9f16d991cf49941a71cb3a9ebcfc3", "",
       "", expected_line + "8a9f16d991cf49941a71cb3a9ebcfc3\n"},
      {"empty realmoney", "GET",
       "/nodify?pay_payrecords_nodeuuid=4f1c2d&orderid=order-1&paytype=1&realmoney="
       "&keystring1=key1&keystring2=key2&key=" +
           std::string(kEmptyMoneyKey),
       "", "", ok},
      {"realmoney without =", "GET",
       "/nodify?pay_payrecords_nodeuuid=4f1c2d&orderid=order-1&paytype=1&realmoney"
       "&keystring1=key1&keystring2=key2&key=" +
           std::string(kEmptyMoneyKey),
       "", "", ok},
      {"a raw semicolon cuts the value", "GET",
       "/nodify?pay_payrecords_nodeuuid=4f1c2d&orderid=order-1&paytype=1&realmoney=10;00"
       "&keystring1=key1&keystring2=key2&key=" +
           std::string(kMoneyTenKey),
       "", "", ok},
      {"values are decoded before signing", "GET",
       "/nodify?pay_payrecords_nodeuuid=4f1c2d&orderid=order-1&paytype=1&realmoney=1+0%300"
       "&keystring1=key1&keystring2=key2&key=" +
           std::string(kSpacedMoneyKey),
       "", "", ok},
      {"multipart body ignored when the query has all", "POST",
       "/nodify?" + kFields + "&key=" + kGenuineKey, "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nbad\r\n--b--\r\n", ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange result = Send(c.method, c.target, c.content_type, c.body);
    ASSERT_FALSE(result.abandoned) << result.abandoned->message;
    EXPECT_EQ(result.console, c.console);
    EXPECT_EQ(result.response.StatusOrOk(), 200u);
    EXPECT_EQ(result.response.body, "");
    EXPECT_EQ(result.response.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  }
}

struct AbandonCase {
  const char* name;
  const char* method;
  std::string target;
  const char* content_type;
  std::string body;
  const char* missing;
};

std::string Without(std::string_view field) {
  std::string all = kFields + "&key=" + kGenuineKey;
  std::string kept;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find('&', start);
    if (end == std::string::npos) end = all.size();
    std::string pair = all.substr(start, end - start);
    if (pair.substr(0, pair.find('=')) != field) kept += (kept.empty() ? "" : "&") + pair;
    start = end + 1;
  }
  return kept;
}

TEST_F(Payment, NotificationWithoutAFieldIsAbandoned) {
  std::vector<AbandonCase> cases;
  for (const char* field : {"pay_payrecords_nodeuuid", "orderid", "paytype", "realmoney",
                            "keystring1", "keystring2", "key"})
    cases.push_back({field, "GET", "/nodify?" + Without(field), "", "", field});
  const std::string multipart =
      "--b\r\nContent-Disposition: form-data; name=\"pay_payrecords_nodeuuid\"\r\n\r\n4f1c2d\r\n"
      "--b--\r\n";
  cases.insert(
      cases.end(),
      {
          {"nothing at all", "POST", "/nodify", "", "", "pay_payrecords_nodeuuid"},
          {"first missing in order is named", "GET", "/nodify?orderid=o&key=k", "", "",
           "pay_payrecords_nodeuuid"},
          {"name differs in case", "GET", "/nodify?" + Without("realmoney") + "&RealMoney=10.00",
           "", "", "realmoney"},
          {"multipart body not read", "POST", "/nodify?" + Without("pay_payrecords_nodeuuid"),
           "multipart/form-data; boundary=b", multipart, "pay_payrecords_nodeuuid"},
          {"JSON body not read", "POST", "/nodify", "application/json",
           R"({"pay_payrecords_nodeuuid":"4f1c2d"})", "pay_payrecords_nodeuuid"},
          {"body of a GET not read", "GET", "/nodify?" + Without("realmoney"), kUrlEncoded,
           "realmoney=10.00", "realmoney"},
          {"malformed escape drops the pair", "GET",
           "/nodify?" + Without("realmoney") + "&realmoney=10%zz", "", "", "realmoney"},
      });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange result = Send(c.method, c.target, c.content_type, c.body);
    ASSERT_TRUE(result.abandoned);
    EXPECT_EQ(result.abandoned->message.rfind("http: panic serving 127.0.0.1:40000: ", 0), 0u)
        << result.abandoned->message;
    EXPECT_NE(
        result.abandoned->message.find("missing form field \"" + std::string(c.missing) + "\""),
        std::string::npos)
        << result.abandoned->message;
    EXPECT_EQ(result.console, "");
  }
}

struct ReturnCase {
  std::string target;
  const char* content_type;
  std::string body;
  std::string line;
  const char* label;
};

TEST_F(Payment, ReturnPageListsEveryOrderId) {
  const std::string prefix = "成功支付返回订单号: ";
  const char* text = "text/plain; charset=utf-8";
  const char* binary = "application/octet-stream";
  const std::vector<ReturnCase> cases = {
      {"/returnpage?orderid=A", "", "", "[A]", text},
      {"/returnpage?orderid=A&orderid=B", "", "", "[A B]", text},
      {"/returnpage", "", "", "[]", text},
      {"/returnpage?other=1", "", "", "[]", text},
      {"/returnpage?orderid=", "", "", "[]", text},
      {"/returnpage?orderid=&orderid=", "", "", "[ ]", text},
      {"/returnpage?orderid=A;B", "", "", "[A]", text},
      {"/returnpage?orderid=A;orderid=B", "", "", "[A B]", text},
      {"/returnpage?orderid=a+b%20c", "", "", "[a b c]", text},
      {"/returnpage?orderid=%3Cb%3E%26", "", "", "[<b>&]", text},
      {"/returnpage?orderid=%E8%AE%A2%E5%8D%95", "", "", "[订单]", text},
      {"/returnpage?orderid=A", kUrlEncoded, "orderid=B", "[B A]", text},
      {"/returnpage?orderid=%01", "", "", "[\x01]", binary},
      {"/returnpage?orderid=A&orderid=%1F", "", "", "[A \x1f]", binary},
      {"/returnpage?orderid=%0B", "", "", "[\x0b]", binary},
      {"/returnpage?orderid=%09%0A%0C%0D%1B", "", "", "[\t\n\f\r\x1b]", text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    Exchange result = Send(c.body.empty() ? "GET" : "POST", c.target, c.content_type, c.body);
    ASSERT_FALSE(result.abandoned) << result.abandoned->message;
    EXPECT_EQ(result.response.body, prefix + c.line + "\n");
    EXPECT_EQ(result.response.headers.Get("Content-Type"), c.label);
    EXPECT_EQ(result.response.StatusOrOk(), 200u);
    EXPECT_EQ(result.console, "");
  }
}

TEST_F(Payment, ReturnPageControlByteBeyondTheSniffedPrefixKeepsTheTextLabel) {
  Exchange result = Send("GET", "/returnpage?orderid=" + std::string(600, 'a') + "%01");
  EXPECT_EQ(result.response.headers.Get("Content-Type"), "text/plain; charset=utf-8");
}

}  // namespace
