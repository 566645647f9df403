#pragma once
// What the platform checks and sends: the signed payment request and the notification.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

// The members of a payment request, in ascending name order.
inline constexpr std::array<std::string_view, 10> kRequestFields = {
    "appid", "goodsname", "key",     "keystring1", "keystring2",
    "money", "nodifyurl", "orderid", "paytype",    "returnurl",
};

// The notification's fields, in the order they are sent.
inline constexpr std::array<std::string_view, 7> kNotificationFields = {
    "pay_payrecords_nodeuuid", "orderid", "paytype", "realmoney", "keystring1", "keystring2", "key",
};

struct PaymentRequest {
  std::string appid, goodsname, key, keystring1, keystring2, money, nodifyurl, orderid, paytype,
      returnurl;
};

using FieldLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The request made of the fields lookup finds; nothing, with missing naming the first field in
// kRequestFields it did not find.
std::optional<PaymentRequest> PaymentRequestFrom(const FieldLookup& lookup, std::string& missing);

// One part of a signed text: the name its value travels under ("appkey" for the secret key) and
// its bytes, which view the record and the key it was made from.
struct SignedPart {
  std::string_view name;
  std::string_view bytes;
  bool secret = false;  // the appkey
};

// The parts of the request signature in the order they are hashed: appid, appkey and the signed
// fields in ascending name order.
std::vector<SignedPart> RequestSignedParts(const PaymentRequest& request, std::string_view appkey);

// The parts joined, with nothing between them.
std::string SignedText(const std::vector<SignedPart>& parts);

// MD5 of the request's signed parts, as lowercase hex.
std::string RequestSignature(const PaymentRequest& request, std::string_view appkey);

struct Notification {
  std::string pay_payrecords_nodeuuid, orderid, paytype, realmoney, keystring1, keystring2, key;
};

// The notification for a paid request, signed with appkey.
Notification NotificationFor(const PaymentRequest& request, std::string pay_payrecords_nodeuuid,
                             std::string_view appkey);

// The notification made of the fields lookup finds; nothing, with missing naming the first field
// in kNotificationFields it did not find.
std::optional<Notification> NotificationFrom(const FieldLookup& lookup, std::string& missing);

// The parts of the notification signature in the order they are hashed: appkey and the fields
// but "key" in ascending name order.
std::vector<SignedPart> NotificationSignedParts(const Notification& notification,
                                                std::string_view appkey);

// MD5 of the notification's signed parts, as lowercase hex.
std::string NotificationSignature(const Notification& notification, std::string_view appkey);

// The URL-encoded form body of the notification, without the field named omit.
std::string NotificationBody(const Notification& notification, std::string_view omit);

// The signature with one hex digit changed, so it still looks like a signature.
std::string TamperedSignature(std::string signature);

// Compares in time that depends only on expected's length.
bool SignatureMatches(std::string_view expected, std::string_view received);

// 16 random bytes as lowercase hex; nothing when the random source fails.
std::optional<std::string> NewPaymentRecordId();

std::string Md5Hex(std::string_view data);

}  // namespace sandbox
