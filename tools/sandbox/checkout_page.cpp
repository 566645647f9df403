/*
 * Turns a payment request, or the reason for refusing one, into the HTML of the buyer's pages and
 * hands it to WritePage. The forms built here decide what Checkout gets back: a hidden token, the
 * pressed button's outcome and, for a left-out field, its name. Text that came with a request is
 * passed through HtmlEscape before it joins the markup, while labels from the outcome table go in
 * as they are. Links back to the merchant pass Linkable first.
 */
#include "sandbox/checkout_page.hpp"

#include "http/redirect.hpp"
#include "sandbox/http_url.hpp"
#include "sandbox/outcomes.hpp"
#include "sandbox/page.hpp"

namespace sandbox {
namespace {

// Finds the outcome's row in kOutcomes and gives an empty string if it has none, so the page then
// lacks that button. The after text goes in unescaped, because the caller passes markup; anything
// variable in it must be escaped beforehand.
std::string Button(Outcome outcome, std::string_view css_class, std::string_view after = "") {
  for (const OutcomeChoice& choice : kOutcomes)
    if (choice.outcome == outcome)
      return "<button type=\"submit\" name=\"outcome\" value=\"" + std::string(choice.name) +
             "\" class=\"" + std::string(css_class) + "\">" + std::string(choice.label) +
             std::string(after) + "</button>\n";
  return "";
}

// Digits with at most two decimals: shown large and never broken inside. Anything else (the
// sandbox takes any text) may wrap wherever it must.
bool PlainAmount(std::string_view money) {
  if (money.empty() || money.size() > 18) return false;
  std::size_t dot = money.find('.');
  // Without a dot, find gives npos and substr(0, npos) takes the whole text. "12.50" splits into
  // "12" and "50"; "12." and ".5" are refused for an empty half, and "1.2." passes the length
  // check but fails on the second dot in the digit loop.
  std::string_view whole = money.substr(0, dot);
  std::string_view decimals = dot == std::string_view::npos ? "" : money.substr(dot + 1);
  if (whole.empty() || decimals.size() > 2 || (dot != std::string_view::npos && decimals.empty()))
    return false;
  for (std::string_view digits : {whole, decimals})
    for (char c : digits)
      if (c < '0' || c > '9') return false;
  return true;
}

std::string TokenInput(std::string_view token) {
  return "<input type=\"hidden\" name=\"token\" value=\"" + http::HtmlEscape(token) + "\">\n";
}

std::string ReturnAddress(const PaymentRequest& request) {
  return WithQueryParameter(request.returnurl, "orderid", request.orderid);
}

// Decides whether an address may become an href: this keeps out schemes such as "javascript:",
// which a merchant's returnurl could carry. "//host/path" is refused although it starts with a
// slash, since a browser reads it as another host.
bool Linkable(std::string_view address) {
  return address.starts_with("http://") || address.starts_with("https://") ||
         (address.starts_with("/") && !address.starts_with("//"));
}

}  // namespace

// An unknown type is returned as the same view, so the argument's text must outlive the result.
std::string_view PaytypeName(std::string_view paytype) {
  if (paytype == "1") return "扫码支付";
  if (paytype == "2") return "银行卡支付";
  return paytype;
}

// The token is not percent-encoded here, so it must consist of characters that may stand in a
// query as they are.
std::string CheckoutAddress(std::string_view token) {
  return std::string(kCheckoutPath) + "?token=" + std::string(token);
}

void WriteCheckoutPage(http::Response& res, const PaymentRequest& request, std::string_view token) {
  // Escaped once here because it is used twice as markup: in the heading and in the pay button,
  // where Button adds it untouched.
  const std::string money = "¥" + http::HtmlEscape(request.money);
  std::string body =
      "<section class=\"card\" aria-labelledby=\"payee\">\n<h1 id=\"payee\" "
      "class=\"payee" +
      std::string(PlainAmount(request.money) ? "" : " odd") +
      "\"><span class=\"merchant\"><span class=\"to\">付款给商户</span>" +
      http::HtmlEscape(request.appid) + "</span> <span class=\"amount\">" + money +
      "</span></h1>\n";
  body += "<dl class=\"facts\">\n";
  body += Row("商品", request.goodsname);
  body += Row("支付方式", PaytypeName(request.paytype));
  body += "<dt>订单号</dt><dd><code>" + http::HtmlEscape(request.orderid) + "</code></dd>\n";
  body += "</dl>\n<form method=\"post\" action=\"" + std::string(kCheckoutPath) + "\">\n" +
          TokenInput(token);
  body += Button(Outcome::kPay, "primary", " <span class=\"nowrap\">" + money + "</span>");
  body += Button(Outcome::kCancel, "link");
  body += "</form>\n</section>\n";

  // For the merchant's tests: out of the buyer's way until opened.
  body +=
      "<details class=\"card test-panel\">\n<summary>测试面板：模拟有误的通知</summary>\n"
      "<div class=\"inside\">\n<p class=\"note\">以下情形都算支付成功，但发给商户的通知有误，"
      "供商户演练。</p>\n<form method=\"post\" action=\"" +
      std::string(kCheckoutPath) + "\">\n" + TokenInput(token);
  body += Button(Outcome::kTamper, "failure");
  body += "<div class=\"omit\"><label>缺少的字段<select name=\"field\">";
  // The options have no value attribute, so the browser posts their text, which Checkout looks up
  // in the same kNotificationFields.
  for (std::string_view field : kNotificationFields)
    body += "<option>" + std::string(field) + "</option>";
  body += "</select></label>" + Button(Outcome::kOmit, "failure") + "</div>\n";
  body += Button(Outcome::kUnderpay, "failure");
  body += Button(Outcome::kTwice, "failure");
  body += Button(Outcome::kUndelivered, "failure");
  body += "</form>\n</div>\n</details>\n<p class=\"note\"><a href=\"/events\">通知记录</a></p>\n";
  WritePage(res, 200, "支付平台（测试环境） · paydesk-sandbox", body);
}

void WriteDecidedPage(http::Response& res, unsigned status, const PaymentRequest& request,
                      std::string_view decision, std::string_view line) {
  // A decision without a row in the table still gets a page, with a general sentence as its
  // heading.
  const OutcomeChoice* choice = ChoiceNamed(decision);
  std::string done(choice ? choice->done : "这笔订单已经处理过了。");
  // The sentence becomes a heading and a title, so its full stop goes. The mark takes several
  // bytes in UTF-8, hence the resize by its size rather than by one.
  if (done.ends_with("。")) done.resize(done.size() - std::string_view("。").size());
  std::string body = "<section class=\"card\">\n<h1>" + done + "</h1>\n";
  if (!line.empty()) body += "<p>" + http::HtmlEscape(line) + "</p>\n";
  body += "<dl class=\"facts\">\n";
  body += Row("商户", request.appid);
  body += "<dt>金额</dt><dd><span class=\"nowrap\">¥" + http::HtmlEscape(request.money) +
          "</span></dd>\n";
  body += "<dt>订单号</dt><dd><code>" + http::HtmlEscape(request.orderid) + "</code></dd>\n";
  body +=
      decision == OutcomeName(Outcome::kCancel)
          ? "</dl>\n<p class=\"note\">同一笔订单只会处理一次：要付款，请回到商户重新下单。</p>\n"
          : "</dl>\n<p class=\"note\">同一笔订单只会处理一次，不会重复扣款。</p>\n";
  std::string back = ReturnAddress(request);
  if (Linkable(back))
    body += "<a class=\"button primary\" href=\"" + http::HtmlEscape(back) + "\">返回商户</a>\n";
  body += "</section>\n";
  WritePage(res, status, done + " · paydesk-sandbox", body);
}

void WriteRefusalPage(http::Response& res, unsigned status, std::string_view buyer_text,
                      std::string_view merchant_text, std::string_view back,
                      std::string_view back_text) {
  std::string body = "<section class=\"card error\">\n<h1>无法完成支付</h1>\n<p>" +
                     http::HtmlEscape(buyer_text) + "</p>\n<p class=\"note\" lang=\"en\">" +
                     http::HtmlEscape(merchant_text) + "</p>\n";
  // An empty back, as BackFor gives when the buyer came from the sandbox itself, ends in the
  // advice to order again instead of a link.
  if (Linkable(back))
    body += "<p><a href=\"" + http::HtmlEscape(back) + "\">" + http::HtmlEscape(back_text) +
            "</a></p>\n";
  else
    body += "<p class=\"note\">请回到商户的页面重新下单。</p>\n";
  body += "</section>\n";
  WritePage(res, status, "无法完成支付 · paydesk-sandbox", body);
}

}  // namespace sandbox
