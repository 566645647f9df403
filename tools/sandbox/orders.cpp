#include "sandbox/orders.hpp"

namespace sandbox {

std::optional<std::string> PendingOrders::Add(PaymentRequest request) {
  auto token = NewPaymentRecordId();
  if (!token) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_)
    if (entry.request.orderid == request.orderid) return entry.token;
  if (entries_.size() >= capacity_) entries_.pop_front();
  entries_.push_back({*token, std::move(request), false, ""});
  return token;
}

std::variant<PaymentRequest, PendingOrders::Refusal> PendingOrders::Take(
    const std::string& token, std::string_view decision) {
  std::lock_guard lock(mutex_);
  for (Entry& entry : entries_) {
    if (!SignatureMatches(entry.token, token)) continue;
    if (entry.decided) return Refusal::kDecided;
    entry.decided = true;
    entry.decision = decision;
    return entry.request;
  }
  return Refusal::kUnknown;
}

std::optional<PendingOrders::Kept> PendingOrders::Find(const std::string& token) {
  std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_)
    if (SignatureMatches(entry.token, token))
      return Kept{entry.request, entry.decided, entry.decision};
  return std::nullopt;
}

}  // namespace sandbox
