#include "app/pay.hpp"

#include <array>

#include "app/credentials.hpp"
#include "app/handlers.hpp"
#include "app/md5.hpp"
#include "http/base64.hpp"
#include "http/form.hpp"
#include "http/json.hpp"
#include "platform/console.hpp"
#include "platform/crypto.hpp"

namespace {

constexpr std::string_view kGoodsName = "go商品";
constexpr std::string_view kKeyString1 = "key1";
constexpr std::string_view kKeyString2 = "key2";

}  // namespace

std::string UniqueIdFrom(RandomSource random) {
  std::array<std::uint8_t, 48> bytes{};
  if (!random(bytes)) return "";
  return GetMd5String(http::Base64UrlEncode(bytes));
}

std::string UniqueId() { return UniqueIdFrom(platform::SecureRandomBytes); }

void PayWithRandomSource(http::Response& res, const http::Request& req, RandomSource random) {
  const std::string scheme = req.tls ? "https://" : "http://";
  const std::string nodifyurl = scheme + req.host + "/nodify";
  const std::string returnurl = scheme + req.host + "/returnpage";
  const http::Form form = http::ParseMultipartForm(req);
  const std::string money(form.Value("money"));
  const std::string paytype(form.Value("paytype"));
  const std::string orderid = UniqueIdFrom(random);

  std::string signed_text = appid + appkey;
  signed_text += kGoodsName;
  signed_text += kKeyString1;
  signed_text += kKeyString2;
  signed_text += money + nodifyurl + orderid + paytype + returnurl;
  const std::string key = GetMd5String(signed_text);
  platform::ConsoleLine(key);

  const std::string data = http::JsonObject({
      {"appid", http::JsonString(appid)},
      {"goodsname", http::JsonString(kGoodsName)},
      {"key", http::JsonString(key)},
      {"keystring1", http::JsonString(kKeyString1)},
      {"keystring2", http::JsonString(kKeyString2)},
      {"money", http::JsonString(money)},
      {"nodifyurl", http::JsonString(nodifyurl)},
      {"orderid", http::JsonString(orderid)},
      {"paytype", http::JsonString(paytype)},
      {"returnurl", http::JsonString(returnurl)},
  });
  res.Write(http::JsonObject({
      {"code", "1"},
      {"data", data},
      {"msg", http::JsonString("OK")},
      {"url", http::JsonString("")},
  }));
}

void Pay(http::Response& res, const http::Request& req) {
  PayWithRandomSource(res, req, platform::SecureRandomBytes);
}
