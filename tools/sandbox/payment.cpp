#include "sandbox/payment.hpp"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/crypto.hpp"
#include "sandbox/http_url.hpp"
#include "text/hex.hpp"

namespace sandbox {

std::string Md5Hex(std::string_view data) { return text::LowerHex(platform::Md5(data)); }

std::optional<PaymentRequest> PaymentRequestFrom(const FieldLookup& lookup, std::string& missing) {
  PaymentRequest request;
  std::string* targets[] = {
      &request.appid,      &request.goodsname, &request.key,       &request.keystring1,
      &request.keystring2, &request.money,     &request.nodifyurl, &request.orderid,
      &request.paytype,    &request.returnurl,
  };
  static_assert(std::size(targets) == kRequestFields.size());
  for (size_t i = 0; i < kRequestFields.size(); ++i) {
    auto value = lookup(kRequestFields[i]);
    if (!value) {
      missing = std::string(kRequestFields[i]);
      return std::nullopt;
    }
    *targets[i] = std::move(*value);
  }
  return request;
}

std::string RequestSignature(const PaymentRequest& r, std::string_view appkey) {
  std::string text = r.appid;
  text += appkey;
  for (const std::string* part : {&r.goodsname, &r.keystring1, &r.keystring2, &r.money,
                                  &r.nodifyurl, &r.orderid, &r.paytype, &r.returnurl})
    text += *part;
  return Md5Hex(text);
}

Notification NotificationFor(const PaymentRequest& request, std::string pay_payrecords_nodeuuid,
                             std::string_view appkey) {
  Notification notification{std::move(pay_payrecords_nodeuuid),
                            request.orderid,
                            request.paytype,
                            request.money,
                            request.keystring1,
                            request.keystring2,
                            ""};
  notification.key = NotificationSignature(notification, appkey);
  return notification;
}

std::string NotificationSignature(const Notification& n, std::string_view appkey) {
  std::string text(appkey);
  for (const std::string* part : {&n.keystring1, &n.keystring2, &n.orderid,
                                  &n.pay_payrecords_nodeuuid, &n.paytype, &n.realmoney})
    text += *part;
  return Md5Hex(text);
}

std::string NotificationBody(const Notification& n, std::string_view omit) {
  const std::string* values[] = {&n.pay_payrecords_nodeuuid,
                                 &n.orderid,
                                 &n.paytype,
                                 &n.realmoney,
                                 &n.keystring1,
                                 &n.keystring2,
                                 &n.key};
  static_assert(std::size(values) == kNotificationFields.size());
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  for (size_t i = 0; i < kNotificationFields.size(); ++i)
    if (kNotificationFields[i] != omit) pairs.emplace_back(kNotificationFields[i], *values[i]);
  return FormEncode(pairs);
}

std::string TamperedSignature(std::string signature) {
  if (signature.empty()) return "0";
  signature.back() = signature.back() == '0' ? '1' : '0';
  return signature;
}

bool SignatureMatches(std::string_view expected, std::string_view received) {
  return platform::ConstantTimeEquals(expected, received);
}

std::optional<std::string> NewPaymentRecordId() {
  std::uint8_t bytes[16];
  if (!platform::SecureRandomBytes(bytes)) return std::nullopt;
  return text::LowerHex(bytes);
}

}  // namespace sandbox
