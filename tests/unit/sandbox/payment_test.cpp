/*
 * Checks how a payment request is signed, turned into a notification and written as a form body,
 * plus the helpers that spoil or compare signatures and create record ids. Request() is the shared
 * starting point: tests take a copy, sometimes change a field, and compare the result with fixed
 * digests, so the expected signatures do not come from the code under test.
 */
#include <string>

#include <gtest/gtest.h>

#include "sandbox/payment.hpp"

namespace {

// Signatures below were made with md5sum.
sandbox::PaymentRequest Request() {
  // key is the signature of the other fields under "test-key". Editing a signed value here means
  // working out that digest and the notification's again.
  sandbox::PaymentRequest r;
  r.appid = "test-app";
  r.goodsname = "go商品";
  r.keystring1 = "key1";
  r.keystring2 = "key2";
  r.money = "0.01";
  r.nodifyurl = "http://127.0.0.1:888/nodify";
  r.orderid = "abc";
  r.paytype = "1";
  r.returnurl = "http://127.0.0.1:888/returnpage";
  r.key = "ca09f02a0943f4594a0d492d796ffd1d";
  return r;
}

TEST(SandboxPayment, RequestSignature) {
  EXPECT_EQ(sandbox::RequestSignature(Request(), "test-key"), "ca09f02a0943f4594a0d492d796ffd1d");
  sandbox::PaymentRequest changed = Request();
  changed.money = "0.02";
  EXPECT_NE(sandbox::RequestSignature(changed, "test-key"), "ca09f02a0943f4594a0d492d796ffd1d");
  changed = Request();
  changed.key = "anything";  // the key signs everything but itself
  EXPECT_EQ(sandbox::RequestSignature(changed, "test-key"), "ca09f02a0943f4594a0d492d796ffd1d");
}

TEST(SandboxPayment, NotificationCarriesTheRequestSignedWithTheNotificationRecipe) {
  sandbox::Notification n = sandbox::NotificationFor(Request(), "n1", "test-key");
  EXPECT_EQ(n.pay_payrecords_nodeuuid, "n1");
  EXPECT_EQ(n.orderid, "abc");
  EXPECT_EQ(n.paytype, "1");
  EXPECT_EQ(n.realmoney, "0.01");
  EXPECT_EQ(n.keystring1, "key1");
  EXPECT_EQ(n.keystring2, "key2");
  EXPECT_EQ(n.key, "10d87015979e5b827cff0e7c7919efb6");

  // The second argument names a field to leave out. key is not computed again for the shorter
  // body, so it stays the same whether realmoney is sent or not.
  EXPECT_EQ(sandbox::NotificationBody(n, ""),
            "pay_payrecords_nodeuuid=n1&orderid=abc&paytype=1&realmoney=0.01&keystring1=key1"
            "&keystring2=key2&key=10d87015979e5b827cff0e7c7919efb6");
  EXPECT_EQ(sandbox::NotificationBody(n, "realmoney"),
            "pay_payrecords_nodeuuid=n1&orderid=abc&paytype=1&keystring1=key1&keystring2=key2"
            "&key=10d87015979e5b827cff0e7c7919efb6");
  EXPECT_EQ(sandbox::NotificationBody(n, "key"),
            "pay_payrecords_nodeuuid=n1&orderid=abc&paytype=1&realmoney=0.01&keystring1=key1"
            "&keystring2=key2");
}

TEST(SandboxPayment, TamperingChangesExactlyOneHexDigit) {
  // The two keys differ only in the last digit. Overwriting it with a fixed "0" would spoil the
  // first key but leave the second unchanged, and the count below would be 0.
  for (std::string key : {"10d87015979e5b827cff0e7c7919efb6", "10d87015979e5b827cff0e7c7919efb0"}) {
    std::string tampered = sandbox::TamperedSignature(key);
    ASSERT_EQ(tampered.size(), key.size());
    int differences = 0;
    for (size_t i = 0; i < key.size(); ++i) differences += key[i] != tampered[i];
    EXPECT_EQ(differences, 1);
    EXPECT_EQ(tampered.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(SandboxPayment, SignatureComparison) {
  EXPECT_TRUE(sandbox::SignatureMatches("abc", "abc"));
  EXPECT_TRUE(sandbox::SignatureMatches("", ""));
  for (const char* received : {"abd", "ab", "abcd", "", "ABC", "Abc"})
    EXPECT_FALSE(sandbox::SignatureMatches("abc", received)) << received;
}

TEST(SandboxPayment, MissingRequestFieldIsNamed) {
  std::string missing;
  auto request = sandbox::PaymentRequestFrom(
      [](std::string_view name) -> std::optional<std::string> {
        // The lookup answers each other name with the name itself, so this field is the one that
        // can be missing.
        if (name == "nodifyurl") return std::nullopt;
        return std::string(name);
      },
      missing);
  EXPECT_FALSE(request);
  EXPECT_EQ(missing, "nodifyurl");
}

TEST(SandboxPayment, PaymentRecordIdsAreFreshHex) {
  auto first = sandbox::NewPaymentRecordId();
  auto second = sandbox::NewPaymentRecordId();
  // Both must hold a value before they are dereferenced below.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*first, *second);
}

}  // namespace
