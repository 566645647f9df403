#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/credentials.hpp"
#include "app/handlers.hpp"
#include "app/joined_text.hpp"
#include "app/md5.hpp"
#include "http/abandon.hpp"
#include "http/form/form.hpp"
#include "platform/console.hpp"
#include "platform/crypto.hpp"

namespace {

// The notification's fields, in the order they are read.
constexpr std::array<std::string_view, 7> kNotificationFields = {
    "pay_payrecords_nodeuuid", "orderid", "paytype", "realmoney", "keystring1", "keystring2", "key",
};

}  // namespace

void nodify(http::Response&, const http::Request& req) {
  http::Form form = http::ParseForm(req);
  std::array<std::string_view, kNotificationFields.size()> values;
  for (size_t i = 0; i < kNotificationFields.size(); ++i) {
    auto value = form.First(kNotificationFields[i]);
    if (!value) http::Abandon("missing form field \"" + std::string(kNotificationFields[i]) + "\"");
    values[i] = *value;
  }
  auto [nodeuuid, orderid, paytype, realmoney, keystring1, keystring2, key] = values;

  const JoinedText signed_text(
      {appkey, keystring1, keystring2, orderid, nodeuuid, paytype, realmoney});
  const std::string expected = GetMd5String(signed_text.text());

  if (platform::ConstantTimeEquals(expected, key)) {
    platform::ConsoleLine("成功校验通知到账");
  } else {
    platform::ConsoleLine(expected);
    platform::ConsoleLine(platform::VisibleControlBytes(key));
  }
}

void returnpage(http::Response& res, const http::Request& req) {
  http::Form form = http::ParseForm(req);
  const http::Form::ValueList orderids = form.All("orderid");
  std::string& line = res.body;
  // The 64 bytes cover the fixed text, and one more per id covers the space between ids. Ids 7 and
  // 8 end the line with "[7 8]", no ids with "[]".
  size_t size = line.size() + 64;
  for (std::string_view orderid : orderids) size += orderid.size() + 1;
  line.reserve(size);
  line += "成功支付返回订单号: [";
  bool first = true;
  for (std::string_view orderid : orderids) {
    if (!first) line += ' ';
    line += orderid;
    first = false;
  }
  line += "]\n";
}
