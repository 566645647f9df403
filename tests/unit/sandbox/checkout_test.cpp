/*
 * Tests the state and the choices behind a simulated checkout. A payment request goes into
 * PendingOrders, which returns a token; taking that token decides the order, and the chosen
 * outcome determines which notifications are sent. PendingOrders, SingleUse and EventLog are
 * bounded and drop their oldest entries, so their tests fill them past a small limit and check
 * what is left. The outcome tests build one signed notification and compare each variant with it.
 */
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "http/request.hpp"
#include "sandbox/event_log.hpp"
#include "sandbox/handlers.hpp"
#include "sandbox/orders.hpp"
#include "sandbox/outcomes.hpp"
#include "sandbox/single_use.hpp"

namespace {

// Fills in just the order id and an amount, so two requests made here differ only by id. The
// amount 0.01 is also what the underpaid outcome starts from.
sandbox::PaymentRequest Request(std::string orderid) {
  sandbox::PaymentRequest r;
  r.orderid = std::move(orderid);
  r.money = "0.01";
  return r;
}

TEST(SandboxOrders, ATokenDecidesItsOrderOnce) {
  sandbox::PendingOrders orders;
  auto first = orders.Add(Request("a"));
  auto second = orders.Add(Request("b"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 32u);
  EXPECT_NE(*first, *second);

  // Takes the second token first, to show that orders can be decided in any sequence and that one
  // decision leaves the other order alone.
  auto taken = orders.Take(*second);
  ASSERT_TRUE(std::holds_alternative<sandbox::PaymentRequest>(taken));
  EXPECT_EQ(std::get<sandbox::PaymentRequest>(taken).orderid, "b");
  using Refusal = sandbox::PendingOrders::Refusal;
  // A token already used is told apart from one that is not held: the first gives kDecided, the
  // second kUnknown. std::get throws if Take returned a request instead, which fails the test.
  EXPECT_EQ(std::get<Refusal>(orders.Take(*second)), Refusal::kDecided);
  EXPECT_EQ(std::get<Refusal>(orders.Take("")), Refusal::kUnknown);
  EXPECT_EQ(std::get<Refusal>(orders.Take(std::string(32, '0'))), Refusal::kUnknown);
  EXPECT_EQ(std::get<sandbox::PaymentRequest>(orders.Take(*first)).orderid, "a");
}

TEST(SandboxOrders, AnOrderKeptAlreadyKeepsItsTokenAndShowsItsDecision) {
  sandbox::PendingOrders orders;
  auto token = orders.Add(Request("a"));
  ASSERT_TRUE(token);
  // Adding an order that is already held creates no second one but returns the token it has, so a
  // repeated submission leads to the same order.
  EXPECT_EQ(orders.Add(Request("a")), token);
  EXPECT_NE(orders.Add(Request("b")), token);
  auto kept = orders.Find(*token);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->decided);
  // The second argument is the decision's name, which Find reports afterwards. Deciding does not
  // remove the order: its request can still be read.
  ASSERT_TRUE(std::holds_alternative<sandbox::PaymentRequest>(orders.Take(*token, "cancel")));
  kept = orders.Find(*token);
  EXPECT_TRUE(kept->decided);
  EXPECT_EQ(kept->decision, "cancel");
  EXPECT_EQ(kept->request.orderid, "a");
  EXPECT_EQ(orders.Add(Request("a")), token);  // decided, it is still the one order
  EXPECT_FALSE(orders.Find(std::string(32, '0')));
}

TEST(SandboxSingleUse, ANameIsFirstOnceUntilForgotten) {
  // Room for two names. The repeated "a" takes no extra place, so "b" still fits and only "c"
  // pushes "a" out, after which "a" counts as new again.
  sandbox::SingleUse seen(2);
  EXPECT_TRUE(seen.First("a"));
  EXPECT_FALSE(seen.First("a"));
  EXPECT_TRUE(seen.First("b"));
  EXPECT_TRUE(seen.First("c"));  // "a" forgotten
  EXPECT_TRUE(seen.First("a"));
}

TEST(SandboxOrders, TheOldestIsForgottenPastCapacity) {
  sandbox::PendingOrders orders(2);
  auto oldest = orders.Add(Request("a"));
  orders.Add(Request("b"));
  auto newest = orders.Add(Request("c"));
  using Refusal = sandbox::PendingOrders::Refusal;
  // A forgotten order is kUnknown and not kDecided, since nothing about it is kept.
  EXPECT_EQ(std::get<Refusal>(orders.Take(*oldest)), Refusal::kUnknown);
  EXPECT_EQ(std::get<sandbox::PaymentRequest>(orders.Take(*newest)).orderid, "c");
}

// Ids count up from 1 and are not reassigned when entries drop out: after three events in a log of
// two, ids 3 and 2 remain and looking up 1 finds nothing.
TEST(SandboxEventLog, NewestFirstWithIdsThatOutliveTheCapacity) {
  sandbox::EventLog log(2);
  for (const char* order : {"a", "b", "c"}) {
    sandbox::Event event;
    event.orderid = order;
    log.Add(event);
  }
  auto events = log.NewestFirst();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].orderid, "c");
  EXPECT_EQ(events[0].id, 3u);
  EXPECT_EQ(events[1].id, 2u);
  EXPECT_FALSE(log.Find(1));
  EXPECT_EQ(log.Find(2)->orderid, "b");
}

// Past their bytes the oldest go first, however few there are; the newest always stays.
TEST(SandboxEventLog, BoundedByBytesTheOldestDroppedFirst) {
  sandbox::Event big;
  big.fields = {{"realmoney", std::string(1000, '1')}};
  // Measured while the order id is still empty. Each event added below has a one-byte id, so three
  // of them need slightly more than 3 * size and only two fit. The count limit of 1000 plays no
  // part.
  const std::size_t size = sandbox::HeldBytes(big);
  EXPECT_GT(size, 1000u);
  sandbox::EventLog log(1000, 3 * size);
  for (const char* order : {"a", "b", "c", "d", "e"}) {
    big.orderid = order;
    log.Add(big);
  }
  auto events = log.NewestFirst();
  ASSERT_EQ(events.size(), 2u);  // three would be over by the orderids' bytes
  EXPECT_EQ(events[0].orderid, "e");
  EXPECT_EQ(events[1].orderid, "d");
  EXPECT_EQ(log.Dropped(), 3u);

  // This one event exceeds the whole byte budget, 10 * size against 3 * size. The two older events
  // go, raising the dropped count from 3 to 5, but the new one stays, so the log is not left
  // empty.
  big.fields = {{"realmoney", std::string(10 * size, '1')}};
  log.Add(big);
  ASSERT_EQ(log.NewestFirst().size(), 1u);
  EXPECT_EQ(log.NewestFirst()[0].id, 6u);
  EXPECT_EQ(log.Dropped(), 5u);
}

TEST(SandboxOrders, BoundedByBytesTheOldestForgottenFirst) {
  sandbox::PaymentRequest big = Request("a");
  big.goodsname = std::string(1000, 'g');
  // Room for two requests and 10 bytes over. The ids are all one byte long, so the sizes are
  // equal, and a third request, with 1000 bytes in goodsname alone, forces the first out.
  sandbox::PendingOrders orders(1000, 2 * sandbox::HeldBytes(big) + 10);
  std::vector<std::string> tokens;
  for (const char* order : {"a", "b", "c"}) {
    big.orderid = order;
    tokens.push_back(*orders.Add(big));
  }
  using Refusal = sandbox::PendingOrders::Refusal;
  EXPECT_EQ(std::get<Refusal>(orders.Take(tokens[0])), Refusal::kUnknown);
  EXPECT_EQ(std::get<sandbox::PaymentRequest>(orders.Take(tokens[1])).orderid, "b");
  EXPECT_EQ(std::get<sandbox::PaymentRequest>(orders.Take(tokens[2])).orderid, "c");
}

// One cent less, written with two decimals: "10" gives 9.99 and "2.5" gives 2.49. Zero has nothing
// below it, so it becomes 0.01, which still differs from the amount asked. Text that is not an
// amount, a negative one or one with three decimals gives 0.00.
TEST(SandboxOutcomes, LowerAmount) {
  struct Case {
    const char* money;
    const char* lower;
  } cases[] = {
      {"0.01", "0.00"}, {"1.00", "0.99"}, {"10", "9.99"},       {"2.5", "2.49"},
      {"0.00", "0.01"}, {"0", "0.01"},    {"abc", "0.00"},      {"1.234", "0.00"},
      {"-1", "0.00"},   {"", "0.00"},     {"<script>", "0.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(sandbox::LowerAmount(c.money), c.lower) << c.money;
}

TEST(SandboxOutcomes, EachOutcomeMakesItsNotifications) {
  sandbox::PaymentRequest request = Request("o");
  request.keystring1 = "k1";
  sandbox::Notification paid = sandbox::NotificationFor(request, "n", "key");
  // Computes the signature again from the notification's fields and compares it with the key it
  // carries, so changing a signed field without signing again makes this false.
  auto valid = [](const sandbox::Notification& n) {
    return n.key == sandbox::NotificationSignature(n, "key");
  };
  using sandbox::Outcome;
  EXPECT_TRUE(sandbox::OutgoingFor(Outcome::kCancel, paid, "key", "").empty());
  for (Outcome outcome : {Outcome::kPay, Outcome::kUndelivered}) {
    auto out = sandbox::OutgoingFor(outcome, paid, "key", "");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(valid(out[0].notification));
    // An undelivered payment produces the same message as a paid one; the two outcomes do not
    // differ in what is built here.
    EXPECT_EQ(out[0].Body(), sandbox::NotificationBody(paid, ""));
  }
  auto twice = sandbox::OutgoingFor(Outcome::kTwice, paid, "key", "");
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[0].Body(), twice[1].Body());

  auto tampered = sandbox::OutgoingFor(Outcome::kTamper, paid, "key", "").at(0);
  EXPECT_FALSE(valid(tampered.notification));
  EXPECT_EQ(tampered.signature, paid.key);  // the log keeps the true one

  // The last argument names the field to leave out. keystring1 was given a value above, so its
  // absence from the body comes from the omission and not from its being empty.
  auto omitted = sandbox::OutgoingFor(Outcome::kOmit, paid, "key", "keystring1").at(0);
  EXPECT_EQ(omitted.Body().find("keystring1"), std::string::npos);
  EXPECT_EQ(omitted.Fields().size(), sandbox::kNotificationFields.size() - 1);

  // The amount drops from 0.01 to 0.00 and the notification is signed again, so the signature
  // holds and only comparing the amount with the order reveals the difference.
  auto under = sandbox::OutgoingFor(Outcome::kUnderpay, paid, "key", "").at(0);
  EXPECT_EQ(under.notification.realmoney, "0.00");
  EXPECT_TRUE(valid(under.notification));
  EXPECT_EQ(under.signature, under.notification.key);

  // Goes through the table itself, so an outcome added to kOutcomes is checked for a name that
  // leads back to it.
  for (const sandbox::OutcomeChoice& choice : sandbox::kOutcomes)
    EXPECT_EQ(sandbox::OutcomeNamed(choice.name), choice.outcome);
  EXPECT_FALSE(sandbox::OutcomeNamed("refund"));
  EXPECT_FALSE(sandbox::OutcomeNamed(""));
}

// A page is wanted only if text/html is named, in any case, and not after application/json. A bare
// wildcard or no Accept header gets no page, so simple clients receive the other kind of answer.
TEST(SandboxGateway, WantsPage) {
  struct Case {
    const char* accept;
    bool page;
  } cases[] = {
      {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", true},
      {"TEXT/HTML", true},
      {"application/json", false},
      {"application/json, text/html", false},
      {"text/html, application/json", true},
      {"*/*", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    http::Request req;
    if (c.accept) req.headers.Add("Accept", c.accept);
    EXPECT_EQ(sandbox::WantsPage(req), c.page) << (c.accept ? c.accept : "(none)");
  }
}

}  // namespace
