#pragma once
// What the buyer can choose on the checkout page, and the notifications each choice makes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/payment.hpp"

namespace sandbox {

enum class Outcome { kPay, kCancel, kTamper, kOmit, kUnderpay, kTwice, kUndelivered };

struct OutcomeChoice {
  Outcome outcome;
  std::string_view name;   // the form value
  std::string_view label;  // the button's text
  std::string_view done;   // what became of the order, for a page shown after the decision
};

inline constexpr OutcomeChoice kOutcomes[] = {
    {Outcome::kPay, "pay", "确认支付", "这笔订单已支付。"},
    {Outcome::kCancel, "cancel", "取消支付", "这笔订单已取消，没有付款。"},
    {Outcome::kTamper, "tamper", "通知签名被篡改", "这笔订单已支付（测试：通知签名被篡改）。"},
    {Outcome::kOmit, "omit", "通知缺少字段", "这笔订单已支付（测试：通知缺少字段）。"},
    {Outcome::kUnderpay, "underpay", "实付金额不同（少付）",
     "这笔订单已支付（测试：实付金额不同）。"},
    {Outcome::kTwice, "twice", "通知发送两次", "这笔订单已支付（测试：通知发送两次）。"},
    {Outcome::kUndelivered, "undelivered", "通知未送达",
     "这笔订单已支付，但通知还没有送达商户（测试：通知未送达，可在通知记录中重发）。"},
};

std::optional<Outcome> OutcomeNamed(std::string_view name);
std::string_view OutcomeName(Outcome outcome);
// The choice named name; nothing for a name no choice has.
const OutcomeChoice* ChoiceNamed(std::string_view name);

// One notification as it leaves: the fields in order, and what the console and event log say of
// what was done to it.
struct Outgoing {
  Notification notification;
  std::string signature;  // the true signature of notification's fields
  std::string omit;       // a field left out, or empty
  std::string note;       // " (key tampered)" and the like, for the console
  std::vector<std::pair<std::string, std::string>> Fields() const;
  std::string Body() const;
};

// A realmoney that differs from money: less by a cent where money is a plain amount.
std::string LowerAmount(std::string_view money);

// The notifications outcome sends for a paid notification (none for cancel; one that is logged
// but not posted for undelivered, told apart by the caller). omit names a notification field.
std::vector<Outgoing> OutgoingFor(Outcome outcome, const Notification& paid,
                                  std::string_view appkey, std::string_view omit);

}  // namespace sandbox
