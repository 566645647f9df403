#pragma once
// Payment requests waiting for the buyer's decision on the checkout page. Each is known by a
// random single-use token that the page posts back, so that a decision names an order the sandbox
// checked itself and cannot be made twice.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sandbox/payment.hpp"

namespace sandbox {

// The memory a request holds, about.
std::size_t HeldBytes(const PaymentRequest& request);

inline constexpr std::size_t kPendingOrdersCapacity = 1000;
inline constexpr std::size_t kPendingOrdersBytes = 4 * 1024 * 1024;

class PendingOrders {
 public:
  explicit PendingOrders(std::size_t capacity = kPendingOrdersCapacity,
                         std::size_t bytes = kPendingOrdersBytes)
      : capacity_(capacity), max_bytes_(bytes) {}

  // Keeps request under a new token and returns it; nothing when the random source fails. An
  // order kept already under the same orderid keeps its own token, which is returned instead, so
  // that a request posted again shows that order and is never paid twice. The oldest orders are
  // forgotten while there are more than capacity or they hold more than bytes.
  std::optional<std::string> Add(PaymentRequest request);

  enum class Refusal { kUnknown, kDecided };
  // The request under token, marked decided with decision (an outcome's name); the reason when
  // there is none to decide.
  std::variant<PaymentRequest, Refusal> Take(const std::string& token,
                                             std::string_view decision = "decided");

  struct Kept {
    PaymentRequest request;
    bool decided = false;
    std::string decision;
  };
  // The order under token as it stands, without deciding it.
  std::optional<Kept> Find(const std::string& token);

 private:
  struct Entry {
    std::string token;
    PaymentRequest request;
    bool decided = false;
    std::string decision;
  };
  std::mutex mutex_;
  std::size_t capacity_, max_bytes_;
  std::size_t bytes_ = 0;      // HeldBytes of the entries' requests
  std::deque<Entry> entries_;  // oldest first
};

}  // namespace sandbox
