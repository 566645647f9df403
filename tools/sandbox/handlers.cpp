#include "sandbox/handlers.hpp"

#include <map>

#include "http/form/form.hpp"
#include "http/redirect.hpp"
#include "platform/console.hpp"
#include "sandbox/checkout.hpp"
#include "sandbox/checkout_page.hpp"
#include "sandbox/delivery.hpp"
#include "sandbox/events_page.hpp"
#include "sandbox/explain_page.hpp"
#include "sandbox/flat_json.hpp"
#include "sandbox/http_url.hpp"
#include "sandbox/outcomes.hpp"
#include "sandbox/page.hpp"
#include "sandbox/state.hpp"
#include "text/ascii.hpp"
#include "text/hex.hpp"
#include "text/json.hpp"

namespace sandbox {
namespace {

// Why a request is not carried out: the plain-text reason (English, for scripts and merchants)
// and what the buyer reads on the page.
struct Refusal {
  unsigned status;
  std::string reason;
  std::string buyer;
};

std::string MediaType(std::string_view content_type) {
  return text::AsciiLowered(text::TrimSpace(content_type.substr(0, content_type.find(';'))));
}

std::string Quoted(std::string_view text) { return "\"" + Printable(text) + "\""; }

void Refuse(http::Response& res, const http::Request& req, const Refusal& refusal) {
  RefuseRequest(res, req, refusal.status, refusal.reason, refusal.buyer);
}

// The request read from a JSON or form body; a refusal when it cannot be read, lacks a field or
// has one over kMaxGatewayValue.
std::variant<PaymentRequest, Refusal> ReadRequest(const http::Request& req) {
  std::optional<std::map<std::string, std::string>> members;
  std::optional<http::Form> form;
  if (MediaType(req.headers.Get("Content-Type").value_or("")) == "application/json") {
    if (!req.raw_body) return Refusal{413, "the request body is too large", "支付请求过大。"};
    auto parsed = ParseFlatJsonObject(*req.raw_body);
    if (!parsed)
      return Refusal{
          400, parsed.error().message + " (post the reply's \"data\" object, not the whole reply)",
          "支付请求的格式不对。"};
    members = std::move(*parsed);
  } else {
    form.emplace(http::ParseForm(req));
  }
  std::string missing, oversized;
  auto request = PaymentRequestFrom(
      [&](std::string_view name) -> std::optional<std::string> {
        std::optional<std::string> value;
        if (members) {
          if (auto found = members->find(std::string(name)); found != members->end())
            value = found->second;
        } else if (auto first = form->First(name)) {
          value = std::string(*first);
        }
        if (value && value->size() > kMaxGatewayValue && oversized.empty()) oversized = name;
        return value;
      },
      missing);
  if (!request)
    return Refusal{400, "missing field " + Quoted(missing), "支付请求缺少字段 " + missing + "。"};
  if (!oversized.empty())
    return Refusal{
        400,
        "field " + Quoted(oversized) + " is over " + std::to_string(kMaxGatewayValue) + " bytes",
        "支付请求的字段 " + oversized + " 过长。"};
  return std::move(*request);
}

// Why the platform does not take request, with the console lines for a signature mismatch.
std::optional<Refusal> Check(const PaymentRequest& request, const Settings& settings,
                             const std::string& order) {
  if (request.appid != settings.appid)
    return Refusal{
        403,
        "appid " + Quoted(request.appid) + " is not the sandbox's appid " + Quoted(settings.appid),
        "商户号 appid 与支付平台登记的不符。"};
  std::string expected = RequestSignature(request, settings.appkey);
  if (!SignatureMatches(expected, request.key)) {
    platform::ConsoleLine(
        {order + ": signature mismatch: expected", expected + ", received", Quoted(request.key)});
    return Refusal{403,
                   "signature mismatch: \"key\" is not the signature of this request's fields "
                   "with the sandbox's appkey",
                   "支付请求的签名不符，请求可能被改动过。"};
  }
  platform::ConsoleLine({order + ":", "signature ok"});
  auto notify_url = ParseHttpUrl(request.nodifyurl);
  if (!notify_url)
    return Refusal{400,
                   "nodifyurl " + Quoted(request.nodifyurl) + ": " + notify_url.error().message,
                   "商户的通知地址 nodifyurl 无效。"};
  if (LoopbackAddresses(notify_url->host).empty())
    return Refusal{400,
                   "nodifyurl " + Quoted(request.nodifyurl) +
                       ": the sandbox only calls addresses on this machine (loopback)",
                   "测试环境只通知本机的地址，商户的通知地址 nodifyurl 不在本机。"};
  if (auto return_url = ParseHttpUrl(request.returnurl); !return_url)
    return Refusal{400,
                   "returnurl " + Quoted(request.returnurl) + ": " + return_url.error().message,
                   "商户的返回地址 returnurl 无效。"};
  return std::nullopt;
}

// Today's flow for scripts: paid at once, with the command line's changes to the notification.
void PayAtOnce(http::Response& res, const http::Request& req, const PaymentRequest& request,
               State& state) {
  const std::string order = "order " + Quoted(request.orderid);
  auto record_id = NewPaymentRecordId();
  if (!record_id) {
    platform::ConsoleLine({order, "refused: the random source failed"});
    return Refuse(res, req, {500, "the random source failed", "支付平台内部错误。"});
  }
  const Settings& settings = state.settings;
  Outgoing out = OutgoingFor(Outcome::kPay, NotificationFor(request, *record_id, settings.appkey),
                             settings.appkey, "")
                     .front();
  if (settings.tamper_signature) {
    out.notification.key = TamperedSignature(out.notification.key);
    out.note += " (key tampered)";
  }
  if (!settings.omit_field.empty()) {
    out.omit = settings.omit_field;
    out.note += " (without " + Quoted(settings.omit_field) + ")";
  }
  SendNotifications(request, {out}, "pay", state);
  std::string location = WithQueryParameter(request.returnurl, "orderid", request.orderid);
  platform::ConsoleLine({order + ": buyer redirected to", location});
  http::Redirect(res, req, location, 303);
}

}  // namespace

void RefuseRequest(http::Response& res, const http::Request& req, unsigned status,
                   std::string_view reason, std::string_view buyer) {
  if (WantsPage(req)) {
    WriteRefusalPage(res, status, buyer, reason, req.headers.Get("Referer").value_or(""));
    return;
  }
  res.SetStatus(status);
  if (req.path.ends_with(".json")) {
    res.headers.Set("Content-Type", "application/json; charset=utf-8");
    res.headers.Set("Cache-Control", "no-store");
    res.Write(text::JsonObject({{"error", text::JsonString(reason)}}) + "\n");
    return;
  }
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.headers.Set("X-Content-Type-Options", "nosniff");
  res.Write(std::string(reason) + "\n");
}

std::string Printable(std::string_view text) {
  std::string printable;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      printable += "\\x";
      text::AppendHex(printable, c);
    } else {
      printable += static_cast<char>(c);
    }
  }
  return printable;
}

bool WantsPage(const http::Request& req) {
  std::string all;
  for (std::string_view value : req.headers.GetAll("Accept")) {
    all += value;
    all += ',';
  }
  for (char& c : all) c = text::AsciiLower(c);
  size_t html = all.find("text/html");
  size_t json = all.find("application/json");
  return html != std::string::npos && (json == std::string::npos || html < json);
}

void Gateway(http::Response& res, const http::Request& req, State& state) {
  if (req.method == "HEAD" || req.method == "OPTIONS") {
    // The merchant's page asks so before it hands a request over: the platform answers.
    res.headers.Set("Allow", "POST, HEAD, OPTIONS");
    res.SetStatus(204);
    return;
  }
  if (req.method != "POST") {
    res.headers.Set("Allow", "POST, HEAD, OPTIONS");
    res.SetStatus(405);
    res.headers.Set("Content-Type", "text/plain; charset=utf-8");
    res.Write("POST the payment request here, as JSON or as a form\n");
    return;
  }
  const std::string from = "payment request from " + req.remote_address;
  auto read = ReadRequest(req);
  if (auto* refusal = std::get_if<Refusal>(&read)) {
    platform::ConsoleLine({from, "refused:", Printable(refusal->reason)});
    return Refuse(res, req, *refusal);
  }
  const PaymentRequest& request = std::get<PaymentRequest>(read);
  platform::ConsoleLine({from + ": orderid", Quoted(request.orderid) + ", money",
                         Quoted(request.money) + ", paytype", Quoted(request.paytype)});

  // Every later line names the order, so concurrent payments can be told apart.
  const std::string order = "order " + Quoted(request.orderid);
  if (auto refusal = Check(request, state.settings, order)) {
    platform::ConsoleLine({order, "refused:", Printable(refusal->reason)});
    return Refuse(res, req, *refusal);
  }
  if (!WantsPage(req)) return PayAtOnce(res, req, request, state);

  auto token = state.orders.Add(request);
  if (!token) {
    platform::ConsoleLine({order, "refused: the random source failed"});
    return Refuse(res, req, {500, "the random source failed", "支付平台内部错误。"});
  }
  // A redirect to a GET address: Back, Reload and Forward show the order and never post it again.
  platform::ConsoleLine({order + ":", "buyer sent to the checkout page"});
  http::Redirect(res, req, CheckoutAddress(*token), 303);
}

void Help(http::Response& res, const http::Request& req) {
  if (req.path != "/") res.SetStatus(404);
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.Write(
      "paydesk-sandbox plays the payment platform.\n"
      "POST a payment request to " +
      std::string(kGatewayPath) +
      ": the \"data\" object of paydesk's /pay reply as JSON\n"
      "(Content-Type: application/json) or its fields as a URL-encoded form.\n"
      "A browser gets a checkout page; the notifications sent are listed at /events.\n"
      "/explain shows the text each signature is made of, byte by byte, against yours.\n");
}

void RegisterRoutes(http::Router& router, State& state) {
  router.Handle(
      kGatewayPath,
      [&state](http::Response& res, const http::Request& req) { Gateway(res, req, state); },
      http::BodyUse::FormAndRaw);
  router.Handle(kCheckoutPath, [&state](http::Response& res, const http::Request& req) {
    Checkout(res, req, state);
  });
  router.Handle("/favicon.svg", [](http::Response& res, const http::Request&) { Icon(res); });
  router.Handle("/favicon.ico", [](http::Response& res, const http::Request&) { Icon(res); });
  RegisterEventRoutes(router, state);
  RegisterExplainRoutes(router, state.settings.appkey, state.settings.hosts);
  router.Handle("/", Help);
}

}  // namespace sandbox
