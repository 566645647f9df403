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
  const std::string_view scheme = req.tls ? "https://" : "http://";
  constexpr std::string_view kNodifyPath = "/nodify";
  constexpr std::string_view kReturnPath = "/returnpage";
  // Both addresses in one buffer.
  std::string urls;
  urls.reserve(2 * (scheme.size() + req.host.size()) + kNodifyPath.size() + kReturnPath.size());
  urls.append(scheme).append(req.host).append(kNodifyPath);
  const size_t nodifyurl_size = urls.size();
  urls.append(scheme).append(req.host).append(kReturnPath);
  const std::string_view nodifyurl = std::string_view(urls).substr(0, nodifyurl_size);
  const std::string_view returnurl = std::string_view(urls).substr(nodifyurl_size);

  const http::Form form = http::ParseMultipartForm(req);
  const std::string_view money = form.Value("money");
  const std::string_view paytype = form.Value("paytype");
  const std::string orderid = UniqueIdFrom(random);

  std::string signed_text;
  signed_text.reserve(appid.size() + appkey.size() + kGoodsName.size() + kKeyString1.size() +
                      kKeyString2.size() + money.size() + orderid.size() + paytype.size() +
                      urls.size());
  for (std::string_view part :
       {std::string_view(appid), std::string_view(appkey), kGoodsName, kKeyString1, kKeyString2,
        money, nodifyurl, std::string_view(orderid), paytype, returnurl})
    signed_text += part;
  const std::string key = GetMd5String(signed_text);
  platform::ConsoleLine(key);

  // Members in byte order of their keys.
  std::string& out = res.body;
  out.reserve(out.size() + 200 + signed_text.size() + key.size());
  http::JsonObjectWriter reply(out);
  reply.Raw("code", "1");
  http::JsonObjectWriter data = reply.Object("data");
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
  reply.String("msg", "OK");
  reply.String("url", "");
  reply.Close();
}

void Pay(http::Response& res, const http::Request& req) {
  PayWithRandomSource(res, req, platform::SecureRandomBytes);
}
