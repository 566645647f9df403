#include "app/pay.hpp"

#include <array>

#include "app/credentials.hpp"
#include "app/handlers.hpp"
#include "app/joined_text.hpp"
#include "app/md5.hpp"
#include "http/form/form.hpp"
#include "platform/console.hpp"
#include "platform/crypto.hpp"
#include "text/base64.hpp"
#include "text/json.hpp"

namespace {

constexpr text::JsonText kGoodsName("go商品");
constexpr text::JsonText kKeyString1("key1");
constexpr text::JsonText kKeyString2("key2");
constexpr std::string_view kNodifyPath = "/nodify";
constexpr std::string_view kReturnPath = "/returnpage";

}  // namespace

std::string UniqueIdFrom(RandomSource random) {
  constexpr std::size_t kRandomSize = 48;
  std::array<std::uint8_t, kRandomSize> bytes{};
  if (!random(bytes)) return {};
  std::array<char, text::Base64EncodedSize(kRandomSize)> text;
  text::Base64UrlEncode(bytes, text.data());
  return GetMd5String({text.data(), text.size()});
}

std::string UniqueId() { return UniqueIdFrom(platform::SecureRandomBytes); }

void PayForOrder(http::Response& res, const http::Request& req, std::string_view orderid) {
  // The service listens for plain HTTP only, so no request arrives over TLS.
  constexpr std::string_view scheme = "http://";
  const std::string_view host = req.host;
  const http::Form form = http::ParseMultipartForm(req);
  const std::string_view money = form.Value("money");
  const std::string_view paytype = form.Value("paytype");

  // The reply's addresses are read from the signed text, where they stand whole.
  const JoinedText signed_text({{appid, appkey, kGoodsName, kKeyString1, kKeyString2, money},
                                {scheme, host, kNodifyPath},
                                {orderid, paytype},
                                {scheme, host, kReturnPath}});
  const std::string_view nodifyurl = signed_text.group(1);
  const std::string_view returnurl = signed_text.group(3);
  const std::string key = GetMd5String(signed_text.text());
  platform::ConsoleLine(key);

  // Members in byte order of their keys.
  text::JsonObjectWriter reply(res.body, 200 + signed_text.text().size() + key.size());
  reply.Raw("code", "1");
  text::JsonObjectWriter data = reply.Object("data");
  data.String("appid", appid);
  data.String("goodsname", kGoodsName);
  data.String("key", key);
  data.String("keystring1", kKeyString1);
  data.String("keystring2", kKeyString2);
  data.String("money", money);
  data.String("nodifyurl", nodifyurl);
  data.String("orderid", orderid);
  data.String("paytype", paytype);
  data.String("returnurl", returnurl);
  data.Close();
  reply.String("msg", text::JsonText("OK"));
  reply.String("url", text::JsonText(""));
  reply.Close();
}

void Pay(http::Response& res, const http::Request& req) { PayForOrder(res, req, UniqueId()); }
