#pragma once
// The pages the buyer sees at the gateway: the checkout page with its outcome buttons, the page
// of an order decided already, and the page for a refused request or decision.
#include <string>
#include <string_view>

#include "http/response.hpp"
#include "sandbox/payment.hpp"

namespace sandbox {

inline constexpr char kCheckoutPath[] = "/checkout";

// Where the checkout page of the order kept under token is shown (GET); the gateway sends the
// buyer there, so that Back, Reload and Forward never post the request again.
std::string CheckoutAddress(std::string_view token);

// The checkout page for request, whose decision forms post token back to kCheckoutPath.
void WriteCheckoutPage(http::Response& res, const PaymentRequest& request, std::string_view token);

// The page of an order decided already: what became of it (the outcome named decision), line
// when not empty, and a link back to the merchant's return address.
void WriteDecidedPage(http::Response& res, unsigned status, const PaymentRequest& request,
                      std::string_view decision, std::string_view line);

// What went wrong, for the buyer in Chinese and for the merchant in English, with a link back
// (back_text) when back is an http(s) address or a path on the sandbox.
void WriteRefusalPage(http::Response& res, unsigned status, std::string_view buyer_text,
                      std::string_view merchant_text, std::string_view back,
                      std::string_view back_text = "返回商户");

// "扫码支付" for "1", "银行卡支付" for "2", the text itself for anything else.
std::string_view PaytypeName(std::string_view paytype);

}  // namespace sandbox
