#include "sandbox/checkout_page.hpp"

#include "http/redirect.hpp"
#include "sandbox/outcomes.hpp"
#include "sandbox/page.hpp"

namespace sandbox {
namespace {

std::string Button(Outcome outcome, std::string_view css_class) {
  for (const OutcomeChoice& choice : kOutcomes)
    if (choice.outcome == outcome)
      return "<button type=\"submit\" name=\"outcome\" value=\"" + std::string(choice.name) +
             "\" class=\"" + std::string(css_class) + "\">" + std::string(choice.label) +
             "</button>\n";
  return "";
}

}  // namespace

std::string_view PaytypeName(std::string_view paytype) {
  if (paytype == "1") return "扫码支付";
  if (paytype == "2") return "银行卡支付";
  return paytype;
}

void WriteCheckoutPage(http::Response& res, const PaymentRequest& request, std::string_view token) {
  std::string body = "<h1>支付平台（测试环境）</h1>\n<section class=\"card\">\n<dl>\n";
  body += Row("商户 appid", request.appid);
  body += Row("商品", request.goodsname);
  body += "<dt>金额</dt><dd class=\"amount\">¥ " + http::HtmlEscape(request.money) + "</dd>\n";
  body += Row("支付方式", PaytypeName(request.paytype));
  body += Row("订单号", request.orderid);
  body += "</dl>\n</section>\n";
  body += "<form method=\"post\" action=\"" + std::string(kCheckoutPath) +
          "\">\n<input type=\"hidden\" name=\"token\" value=\"" + http::HtmlEscape(token) +
          "\">\n<section class=\"card\">\n";
  body += Button(Outcome::kPay, "primary");
  body += Button(Outcome::kCancel, "secondary");
  body +=
      "</section>\n<section class=\"card\">\n<h2>模拟失败情形</h2>\n"
      "<p class=\"note\">支付成功，但通知有误，供商户演练。</p>\n";
  body += Button(Outcome::kTamper, "failure");
  body += "<div class=\"omit\"><label>缺少的字段<select name=\"field\">";
  for (std::string_view field : kNotificationFields)
    body += "<option>" + std::string(field) + "</option>";
  body += "</select></label>" + Button(Outcome::kOmit, "failure") + "</div>\n";
  body += Button(Outcome::kUnderpay, "failure");
  body += Button(Outcome::kTwice, "failure");
  body += Button(Outcome::kUndelivered, "failure");
  body += "</section>\n</form>\n<p class=\"note\"><a href=\"/events\">通知记录</a></p>\n";
  WritePage(res, 200, "支付平台（测试环境） · paydesk-sandbox", body);
}

void WriteRefusalPage(http::Response& res, unsigned status, std::string_view buyer_text,
                      std::string_view merchant_text, std::string_view back) {
  std::string body = "<section class=\"card error\">\n<h1>无法完成支付</h1>\n<p>" +
                     http::HtmlEscape(buyer_text) + "</p>\n<p class=\"note\" lang=\"en\">" +
                     http::HtmlEscape(merchant_text) + "</p>\n";
  if (back.starts_with("http://") || back.starts_with("https://"))
    body += "<p><a href=\"" + http::HtmlEscape(back) + "\">返回商户</a></p>\n";
  body += "</section>\n";
  WritePage(res, status, "无法完成支付 · paydesk-sandbox", body);
}

}  // namespace sandbox
