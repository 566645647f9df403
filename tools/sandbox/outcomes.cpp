#include "sandbox/outcomes.hpp"

#include <charconv>

namespace sandbox {

std::optional<Outcome> OutcomeNamed(std::string_view name) {
  if (const OutcomeChoice* choice = ChoiceNamed(name)) return choice->outcome;
  return std::nullopt;
}

const OutcomeChoice* ChoiceNamed(std::string_view name) {
  for (const OutcomeChoice& choice : kOutcomes)
    if (choice.name == name) return &choice;
  return nullptr;
}

std::string_view OutcomeName(Outcome outcome) {
  for (const OutcomeChoice& choice : kOutcomes)
    if (choice.outcome == outcome) return choice.name;
  return "";
}

std::vector<std::pair<std::string, std::string>> Outgoing::Fields() const {
  const std::string* values[] = {&notification.pay_payrecords_nodeuuid,
                                 &notification.orderid,
                                 &notification.paytype,
                                 &notification.realmoney,
                                 &notification.keystring1,
                                 &notification.keystring2,
                                 &notification.key};
  std::vector<std::pair<std::string, std::string>> fields;
  for (size_t i = 0; i < kNotificationFields.size(); ++i)
    if (kNotificationFields[i] != omit)
      fields.emplace_back(std::string(kNotificationFields[i]), *values[i]);
  return fields;
}

std::string Outgoing::Body() const { return NotificationBody(notification, omit); }

std::string LowerAmount(std::string_view money) {
  // Whole cents as digits with an optional "." and up to two decimals; anything else gets "0.00".
  size_t dot = money.find('.');
  std::string_view whole = money.substr(0, dot);
  std::string_view decimals = dot == std::string_view::npos ? "" : money.substr(dot + 1);
  unsigned long long yuan = 0;
  auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), yuan);
  bool plain = !whole.empty() && error == std::errc() && end == whole.data() + whole.size() &&
               decimals.size() <= 2 && whole.size() <= 15;
  for (char c : decimals) plain = plain && c >= '0' && c <= '9';
  if (!plain) return money == "0.00" ? "0.01" : "0.00";
  std::string cents_text(decimals);
  cents_text.resize(2, '0');
  unsigned long long cents = yuan * 100 + std::stoull(cents_text);
  cents = cents == 0 ? 1 : cents - 1;
  std::string fraction = std::to_string(cents % 100);
  if (fraction.size() < 2) fraction.insert(0, "0");
  return std::to_string(cents / 100) + "." + fraction;
}

std::vector<Outgoing> OutgoingFor(Outcome outcome, const Notification& paid,
                                  std::string_view appkey, std::string_view omit) {
  Outgoing out{paid, paid.key, "", ""};
  switch (outcome) {
    case Outcome::kCancel:
      return {};
    case Outcome::kPay:
    case Outcome::kUndelivered:
      return {out};
    case Outcome::kTwice:
      return {out, out};
    case Outcome::kTamper:
      out.notification.key = TamperedSignature(out.notification.key);
      out.note = " (key tampered)";
      return {out};
    case Outcome::kOmit:
      out.omit = std::string(omit);
      out.note = " (without \"" + out.omit + "\")";
      return {out};
    case Outcome::kUnderpay:
      out.notification.realmoney = LowerAmount(paid.realmoney);
      out.notification.key = NotificationSignature(out.notification, appkey);
      out.signature = out.notification.key;
      out.note = " (realmoney " + out.notification.realmoney + ")";
      return {out};
  }
  return {};
}

}  // namespace sandbox
