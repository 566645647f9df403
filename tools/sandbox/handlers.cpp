/*
 * Takes a payment request through its checks, reports the payment to the merchant and sends the
 * buyer back. Gateway reads the fields from JSON or a form into one PaymentRequest, then checks
 * appid, signature and both addresses before anything is sent. The notification goes out next, and
 * the redirect follows whether or not the merchant answered. Each refusal ends the request with a
 * plain text reply. RegisterRoutes binds the settings to the gateway route, and Help answers on
 * the "/" route.
 */
#include "sandbox/handlers.hpp"

#include "http/form.hpp"
#include "http/redirect.hpp"
#include "platform/console.hpp"
#include "sandbox/flat_json.hpp"
#include "sandbox/http_url.hpp"
#include "sandbox/notifier.hpp"
#include "sandbox/payment.hpp"

namespace sandbox {
namespace {

// Answers a request that is not carried out; the console line is the caller's.
void Refuse(http::Response& res, unsigned status, const std::string& reason) {
  // The reason can quote text from the request, so the reply is declared plain text and nosniff
  // keeps a browser from treating it as HTML.
  res.SetStatus(status);
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.headers.Set("X-Content-Type-Options", "nosniff");
  res.Write(reason + "\n");
}

// Reduces a Content-Type value to its bare lower-case type: "Application/JSON; charset=utf-8"
// becomes "application/json". Without a ';' the find gives npos and the whole value is kept. An
// empty value stays empty, which sends Gateway down the form branch.
std::string MediaType(std::string_view content_type) {
  std::string_view type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  std::string lower(type);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::string Quoted(std::string_view text) { return "\"" + Printable(text) + "\""; }

}  // namespace

// Escaping the backslash as well keeps the output unambiguous: a newline becomes \x0a, while a
// literal \x0a in the text becomes \x5cx0a. Bytes from 0x80 up pass unchanged, so UTF-8 text stays
// readable.
std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string printable;
  // Unsigned, so that c >> 4 is a table index from 0 to 15 and high bytes do not pass for control
  // bytes.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      printable += "\\x";
      printable += kHex[c >> 4];
      printable += kHex[c & 15];
    } else {
      printable += static_cast<char>(c);
    }
  }
  return printable;
}

void Gateway(http::Response& res, const http::Request& req, const Settings& settings) {
  if (req.method != "POST") {
    res.headers.Set("Allow", "POST");
    res.SetStatus(405);
    res.headers.Set("Content-Type", "text/plain; charset=utf-8");
    res.Write("POST the payment request here, as JSON or as a form\n");
    return;
  }
  const std::string from = "payment request from " + req.remote_address;
  // For refusals before the order id is known; these lines name the sender instead. The later
  // refuse lambda does the same under the order's name.
  auto refuse_unread = [&](unsigned status, const std::string& reason) {
    platform::ConsoleLine({from, "refused:", Printable(reason)});
    Refuse(res, status, reason);
  };

  std::string missing;
  std::optional<PaymentRequest> request;
  if (MediaType(req.headers.Get("Content-Type").value_or("")) == "application/json") {
    if (!req.raw_body) return refuse_unread(413, "the request body is over 1 MB");
    std::string error;
    auto members = ParseFlatJsonObject(*req.raw_body, error);
    if (!members)
      return refuse_unread(400, error + " (post the reply's \"data\" object, not the whole reply)");
    // The lambda tells an absent member from an empty one: absent gives nullopt, while "" is
    // handed over as a value. The form branch below makes the same distinction, so both formats
    // meet the same field checks.
    request = PaymentRequestFrom(
        [&](std::string_view name) -> std::optional<std::string> {
          auto found = members->find(std::string(name));
          if (found == members->end()) return std::nullopt;
          return found->second;
        },
        missing);
  } else {
    http::Form form = http::ParseForm(req);
    request = PaymentRequestFrom(
        [&](std::string_view name) -> std::optional<std::string> {
          auto value = form.First(name);
          if (!value) return std::nullopt;
          return std::string(*value);
        },
        missing);
  }
  if (!request) return refuse_unread(400, "missing field " + Quoted(missing));
  platform::ConsoleLine({from + ": orderid", Quoted(request->orderid) + ", money",
                         Quoted(request->money) + ", paytype", Quoted(request->paytype)});

  // Every later line names the order, so concurrent payments can be told apart.
  const std::string order = "order " + Quoted(request->orderid);
  auto refuse = [&](unsigned status, const std::string& reason) {
    platform::ConsoleLine({order, "refused:", Printable(reason)});
    Refuse(res, status, reason);
  };

  // Tested before the signature, so that a request for another appid gets a message about the
  // appid and not about a mismatched key.
  if (request->appid != settings.appid)
    return refuse(403, "appid " + Quoted(request->appid) + " is not the sandbox's appid " +
                           Quoted(settings.appid));
  std::string expected = RequestSignature(*request, settings.appkey);
  if (!SignatureMatches(expected, request->key)) {
    // The expected signature is written to the console only; the reply just says that the keys
    // differ.
    platform::ConsoleLine(
        {order + ": signature mismatch: expected", expected + ", received", Quoted(request->key)});
    return refuse(403,
                  "signature mismatch: \"key\" is not the signature of this request's fields "
                  "with the sandbox's appkey");
  }
  platform::ConsoleLine({order + ":", "signature ok"});

  std::string error;
  auto notify_url = ParseHttpUrl(request->nodifyurl, error);
  if (!notify_url) return refuse(400, "nodifyurl " + Quoted(request->nodifyurl) + ": " + error);
  // Refused here, before a record id is made, with a message that names the field. PostForm makes
  // its own loopback check when it builds the endpoints.
  if (LoopbackAddresses(notify_url->host).empty())
    return refuse(400, "nodifyurl " + Quoted(request->nodifyurl) +
                           ": the sandbox only calls addresses on this machine (loopback)");
  // Only the syntax matters here, so the parsed result is dropped and the string itself is used
  // below. The host may be any, since the buyer's browser goes there and not this process.
  if (!ParseHttpUrl(request->returnurl, error))
    return refuse(400, "returnurl " + Quoted(request->returnurl) + ": " + error);

  auto record_id = NewPaymentRecordId();
  if (!record_id) return refuse(500, "the random source failed");
  Notification notification = NotificationFor(*request, *record_id, settings.appkey);
  std::string note;
  // Must follow NotificationFor, which supplies the key that is altered here.
  if (settings.tamper_signature) {
    notification.key = TamperedSignature(notification.key);
    note += " (key tampered)";
  }
  if (!settings.omit_field.empty()) note += " (without " + Quoted(settings.omit_field) + ")";

  // Blocks this handler until the merchant answers, the exchange fails or notify_timeout has
  // passed; the buyer's redirect waits for it.
  Delivery delivery = PostForm(*notify_url, NotificationBody(notification, settings.omit_field),
                               settings.notify_timeout);
  // Any status counts as an answer, a 500 as much as a 200; the status is logged and does not
  // change what follows.
  if (delivery.answered) {
    platform::ConsoleLine({order + ": notification sent to",
                           Printable(request->nodifyurl) + note + ": merchant answered",
                           std::to_string(delivery.status), Printable(delivery.reason)});
  } else {
    platform::ConsoleLine({order + ": notification to", Printable(request->nodifyurl) + note,
                           "failed:", delivery.failure});
  }

  // The result can be logged without Printable: ParseHttpUrl has refused control bytes in
  // returnurl, and the order id is percent-encoded.
  std::string location = WithQueryParameter(request->returnurl, "orderid", request->orderid);
  platform::ConsoleLine({order + ": buyer redirected to", location});
  // 303 makes the browser fetch the location with GET instead of repeating its POST.
  http::Redirect(res, req, location, 303);
}

void Help(http::Response& res, const http::Request& req) {
  // The help text is also the body for other paths that reach this handler, but with status 404.
  if (req.path != "/") res.SetStatus(404);
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.Write(
      "paydesk-sandbox plays the payment platform.\n"
      "POST a payment request to " +
      std::string(kGatewayPath) +
      ": the \"data\" object of paydesk's /pay reply as JSON\n"
      "(Content-Type: application/json) or its fields as a URL-encoded form.\n");
}

void RegisterRoutes(http::Router& router, const Settings& settings) {
  // The lambda holds its own copy of the settings, so the caller's object may change or go away
  // afterwards without effect on the route. Both body forms are asked for because Gateway picks
  // one only after it has seen the Content-Type.
  router.Handle(
      kGatewayPath,
      [settings](http::Response& res, const http::Request& req) { Gateway(res, req, settings); },
      http::BodyUse::FormAndRaw);
  router.Handle("/", Help);
}

}  // namespace sandbox
