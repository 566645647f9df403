#pragma once
// The pages the buyer sees at the gateway: the checkout page with its outcome buttons, and the
// page for a refused request or decision.
#include <string>
#include <string_view>

#include "http/response.hpp"
#include "sandbox/payment.hpp"

namespace sandbox {

inline constexpr char kCheckoutPath[] = "/checkout";

// The checkout page for request, whose decision form posts token back to kCheckoutPath.
void WriteCheckoutPage(http::Response& res, const PaymentRequest& request, std::string_view token);

// What went wrong, for the buyer in Chinese and for the merchant in English, with a link back
// when back is an http(s) address.
void WriteRefusalPage(http::Response& res, unsigned status, std::string_view buyer_text,
                      std::string_view merchant_text, std::string_view back);

// "扫码支付" for "1", "银行卡支付" for "2", the text itself for anything else.
std::string_view PaytypeName(std::string_view paytype);

}  // namespace sandbox
