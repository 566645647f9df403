#include "sandbox/orders.hpp"

namespace sandbox {

std::optional<std::string> PendingOrders::Add(PaymentRequest request) {
  auto token = NewPaymentRecordId();
  if (!token) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (entries_.size() >= capacity_) entries_.pop_front();
  entries_.push_back({*token, std::move(request), false});
  return token;
}

std::variant<PaymentRequest, PendingOrders::Refusal> PendingOrders::Take(const std::string& token) {
  std::lock_guard lock(mutex_);
  for (Entry& entry : entries_) {
    if (!SignatureMatches(entry.token, token)) continue;
    if (entry.decided) return Refusal::kDecided;
    entry.decided = true;
    return entry.request;
  }
  return Refusal::kUnknown;
}

}  // namespace sandbox
