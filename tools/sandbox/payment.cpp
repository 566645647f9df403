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

std::vector<SignedPart> RequestSignedParts(const PaymentRequest& r, std::string_view appkey) {
  return {{"appid", r.appid},           {"appkey", appkey, true},     {"goodsname", r.goodsname},
          {"keystring1", r.keystring1}, {"keystring2", r.keystring2}, {"money", r.money},
          {"nodifyurl", r.nodifyurl},   {"orderid", r.orderid},       {"paytype", r.paytype},
          {"returnurl", r.returnurl}};
}

std::string SignedText(const std::vector<SignedPart>& parts) {
  std::string text;
  for (const SignedPart& part : parts) text += part.bytes;
  return text;
}

std::string RequestSignature(const PaymentRequest& r, std::string_view appkey) {
  return Md5Hex(SignedText(RequestSignedParts(r, appkey)));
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

std::optional<Notification> NotificationFrom(const FieldLookup& lookup, std::string& missing) {
  Notification n;
  std::string* targets[] = {&n.pay_payrecords_nodeuuid,
                            &n.orderid,
                            &n.paytype,
                            &n.realmoney,
                            &n.keystring1,
                            &n.keystring2,
                            &n.key};
  static_assert(std::size(targets) == kNotificationFields.size());
  for (size_t i = 0; i < kNotificationFields.size(); ++i) {
    auto value = lookup(kNotificationFields[i]);
    if (!value) {
      missing = std::string(kNotificationFields[i]);
      return std::nullopt;
    }
    *targets[i] = std::move(*value);
  }
  return n;
}

std::vector<SignedPart> NotificationSignedParts(const Notification& n, std::string_view appkey) {
  return {{"appkey", appkey, true},
          {"keystring1", n.keystring1},
          {"keystring2", n.keystring2},
          {"orderid", n.orderid},
          {"pay_payrecords_nodeuuid", n.pay_payrecords_nodeuuid},
          {"paytype", n.paytype},
          {"realmoney", n.realmoney}};
}

std::string NotificationSignature(const Notification& n, std::string_view appkey) {
  return Md5Hex(SignedText(NotificationSignedParts(n, appkey)));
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
