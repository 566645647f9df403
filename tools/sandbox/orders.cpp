#include "sandbox/orders.hpp"

namespace sandbox {

std::size_t HeldBytes(const PaymentRequest& r) {
  return sizeof(PaymentRequest) + r.appid.size() + r.goodsname.size() + r.key.size() +
         r.keystring1.size() + r.keystring2.size() + r.money.size() + r.nodifyurl.size() +
         r.orderid.size() + r.paytype.size() + r.returnurl.size();
}

std::optional<std::string> PendingOrders::Add(PaymentRequest request) {
  auto token = NewPaymentRecordId();
  if (!token) return std::nullopt;
  const std::size_t size = HeldBytes(request);
  std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_)
    if (entry.request.orderid == request.orderid) return entry.token;
  while (!entries_.empty() && (entries_.size() >= capacity_ || bytes_ + size > max_bytes_)) {
    bytes_ -= HeldBytes(entries_.front().request);
    entries_.pop_front();
  }
  bytes_ += size;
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
