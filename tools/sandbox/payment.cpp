/*
 * Turns looked-up fields into payment records, and computes and compares the MD5 signatures over
 * them. Requests and notifications are signed along the same path: a function lists the parts in
 * hashing order, SignedText joins them and Md5Hex hashes the result. NotificationFor carries a
 * request's values over into a signed notification, which NotificationBody then encodes for
 * posting. The parts are only views, so the record and the appkey must outlive them.
 */
#include "sandbox/payment.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/crypto.hpp"
#include "sandbox/http_url.hpp"
#include "text/hex.hpp"

namespace sandbox {

namespace {

// Fills targets[i] with the field names[i]; false, with missing set, at the first field not found.
bool FillFields(std::span<const std::string_view> names, std::span<std::string* const> targets,
                const FieldLookup& lookup, std::string& missing) {
  // Names and targets are paired by index and must be equally long. On failure the targets before
  // the missing field are already filled, so callers drop the half-made record.
  for (size_t i = 0; i < names.size(); ++i) {
    auto value = lookup(names[i]);
    // Only an absent field fails; one that is present but empty is accepted.
    if (!value) {
      missing = std::string(names[i]);
      return false;
    }
    *targets[i] = std::move(*value);
  }
  return true;
}

// The notification's values in the order of kNotificationFields.
template <typename N>
auto NotificationValues(N& n) {
  // Being a template, this gives writable pointers for NotificationFrom and pointers to const for
  // NotificationBody. They point into n and are valid only as long as it is.
  auto values = std::array{&n.pay_payrecords_nodeuuid,
                           &n.orderid,
                           &n.paytype,
                           &n.realmoney,
                           &n.keystring1,
                           &n.keystring2,
                           &n.key};
  // Checks the count alone: two swapped entries would still compile, and would put values under
  // the wrong names.
  static_assert(values.size() == kNotificationFields.size());
  return values;
}

}  // namespace

std::string Md5Hex(std::string_view data) { return text::LowerHex(platform::Md5(data)); }

std::optional<PaymentRequest> PaymentRequestFrom(const FieldLookup& lookup, std::string& missing) {
  PaymentRequest request;
  // Must follow the order of kRequestFields, which puts key third, between goodsname and
  // keystring1.
  std::string* targets[] = {
      &request.appid,      &request.goodsname, &request.key,       &request.keystring1,
      &request.keystring2, &request.money,     &request.nodifyurl, &request.orderid,
      &request.paytype,    &request.returnurl,
  };
  static_assert(std::size(targets) == kRequestFields.size());
  if (!FillFields(kRequestFields, targets, lookup, missing)) return std::nullopt;
  return request;
}

std::vector<SignedPart> RequestSignedParts(const PaymentRequest& r, std::string_view appkey) {
  // The request's own key is left out, since it is the signature being computed. With appid "7",
  // appkey "k" and goodsname "pen", the signed text begins "7kpen".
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
  // The values are matched to members by position, so the requested money becomes realmoney. The
  // key can stay blank until the next step because the signature doesn't cover it.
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
  if (!FillFields(kNotificationFields, NotificationValues(n), lookup, missing)) return std::nullopt;
  return n;
}

std::vector<SignedPart> NotificationSignedParts(const Notification& n, std::string_view appkey) {
  // This order differs from the order of sending: here orderid precedes pay_payrecords_nodeuuid,
  // while the body starts with the latter.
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
  // A name in omit that matches no field leaves all seven in. The key is sent as it stands and
  // isn't recomputed for the shorter body.
  const auto values = NotificationValues(n);
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  for (size_t i = 0; i < kNotificationFields.size(); ++i)
    if (kNotificationFields[i] != omit) pairs.emplace_back(kNotificationFields[i], *values[i]);
  return FormEncode(pairs);
}

std::string TamperedSignature(std::string signature) {
  if (signature.empty()) return "0";
  // The result always differs from the input: a final "f" becomes "0", and a final "0" becomes
  // "1".
  signature.back() = signature.back() == '0' ? '1' : '0';
  return signature;
}

bool SignatureMatches(std::string_view expected, std::string_view received) {
  return platform::ConstantTimeEquals(expected, received);
}

std::optional<std::string> NewPaymentRecordId() {
  // Sixteen bytes give an id of 32 hex digits.
  std::uint8_t bytes[16];
  if (!platform::SecureRandomBytes(bytes)) return std::nullopt;
  return text::LowerHex(bytes);
}

}  // namespace sandbox
