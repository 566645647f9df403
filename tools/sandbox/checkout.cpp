#include "sandbox/checkout.hpp"

#include <algorithm>

#include "http/form/form.hpp"
#include "http/redirect.hpp"
#include "platform/console.hpp"
#include "sandbox/checkout_page.hpp"
#include "sandbox/delivery.hpp"
#include "sandbox/http_url.hpp"
#include "sandbox/outcomes.hpp"
#include "sandbox/same_origin.hpp"
#include "sandbox/state.hpp"

namespace sandbox {
namespace {

// The way back from a refusal: the merchant of the order the form names, else the page the
// buyer came from unless that is one of the sandbox's own (a checkout page it forgot).
std::string BackFor(const http::Request& req, const std::optional<PendingOrders::Kept>& kept) {
  if (kept) return WithQueryParameter(kept->request.returnurl, "orderid", kept->request.orderid);
  std::string_view referer = req.headers.Get("Referer").value_or("");
  if (referer.starts_with("http://" + req.host + "/") || referer == "http://" + req.host) return "";
  return std::string(referer);
}

void RefuseDecision(http::Response& res, const http::Request& req, unsigned status,
                    std::string_view buyer, const std::string& reason, std::string_view back) {
  platform::ConsoleLine({"decision from " + req.remote_address, "refused:", Printable(reason)});
  WriteRefusalPage(res, status, buyer, reason, back);
}

// The one value under name; nothing when the form has none or several.
std::optional<std::string> Single(const http::Form& form, std::string_view name) {
  auto values = form.All(name);
  if (values.size() != 1) return std::nullopt;
  return std::string(values.front());
}

// The checkout page of the order under the query's token, or what became of it: a GET, so that
// the browser may show it again (Back, Reload, Forward) without posting anything.
void Show(http::Response& res, const http::Request& req, State& state) {
  http::Form form = http::ParseForm(req);
  auto token = Single(form, "token");
  auto kept = token ? state.orders.Find(*token) : std::nullopt;
  if (!kept) {
    platform::ConsoleLine(
        {"checkout from " + req.remote_address, "refused:", "no order is kept under this token"});
    return WriteRefusalPage(res, 404, "找不到这笔订单，可能已过期或支付平台已重启。",
                            "no order is kept under this token", BackFor(req, kept));
  }
  if (kept->decided) return WriteDecidedPage(res, 200, kept->request, kept->decision, "");
  WriteCheckoutPage(res, kept->request, *token);
}

}  // namespace

void Checkout(http::Response& res, const http::Request& req, State& state) {
  if (req.method == "GET" || req.method == "HEAD") return Show(res, req, state);
  if (req.method != "POST") {
    res.headers.Set("Allow", "GET, HEAD, POST");
    return RefuseDecision(res, req, 405, "请在支付页面上选择。", "POST the checkout form here",
                          BackFor(req, std::nullopt));
  }
  http::Form form = http::ParseForm(req);
  auto token = Single(form, "token");
  auto kept = token ? state.orders.Find(*token) : std::nullopt;
  if (FromAnotherSite(req, state.settings.hosts))
    return RefuseDecision(res, req, 403, "请在支付平台的页面上选择。",
                          "the decision was posted from another site", BackFor(req, kept));
  auto outcome_name = Single(form, "outcome");
  auto outcome = outcome_name ? OutcomeNamed(*outcome_name) : std::nullopt;
  if (!token || !outcome)
    return RefuseDecision(res, req, 400, "支付页面提交的内容无效。",
                          "the decision needs one token and one of the offered outcomes",
                          BackFor(req, kept));
  std::string omit;
  if (*outcome == Outcome::kOmit) {
    auto field = Single(form, "field");
    if (!field || std::find(kNotificationFields.begin(), kNotificationFields.end(), *field) ==
                      kNotificationFields.end())
      return RefuseDecision(res, req, 400, "支付页面提交的内容无效。",
                            "the field to leave out is not a notification field",
                            BackFor(req, kept));
    omit = *field;
  }

  auto taken = state.orders.Take(*token, OutcomeName(*outcome));
  if (auto* refusal = std::get_if<PendingOrders::Refusal>(&taken)) {
    if (*refusal == PendingOrders::Refusal::kDecided && (kept = state.orders.Find(*token))) {
      platform::ConsoleLine(
          {"decision from " + req.remote_address, "refused: this order was decided already"});
      // A browser (a double-click, a form it kept) is shown the order at its GET address, so
      // that its history holds no post to repeat.
      if (WantsPage(req)) return http::Redirect(res, req, CheckoutAddress(*token), 303);
      return WriteDecidedPage(res, 409, kept->request, kept->decision,
                              "这笔订单已经处理过了，不能再次提交。");
    }
    return RefuseDecision(res, req, 404, "找不到这笔订单，可能已过期或支付平台已重启。",
                          "no order waits under this token", BackFor(req, kept));
  }
  const PaymentRequest& request = std::get<PaymentRequest>(taken);
  const std::string order = "order \"" + Printable(request.orderid) + "\"";
  platform::ConsoleLine({order + ": buyer chose", std::string(OutcomeName(*outcome))});

  if (*outcome != Outcome::kCancel) {
    auto record_id = NewPaymentRecordId();
    if (!record_id)
      return RefuseDecision(res, req, 500, "支付平台内部错误。", "the random source failed",
                            BackFor(req, kept));
    Notification paid = NotificationFor(request, *record_id, state.settings.appkey);
    SendNotifications(request, OutgoingFor(*outcome, paid, state.settings.appkey, omit),
                      OutcomeName(*outcome), state);
  } else {
    platform::ConsoleLine({order + ":", "cancelled, no notification"});
  }
  std::string location = WithQueryParameter(request.returnurl, "orderid", request.orderid);
  platform::ConsoleLine({order + ": buyer redirected to", location});
  http::Redirect(res, req, location, 303);
}

}  // namespace sandbox
