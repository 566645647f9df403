#include "sandbox/events_page.hpp"

#include <charconv>

#include "http/form/form.hpp"
#include "http/http_date.hpp"
#include "http/redirect.hpp"
#include "platform/console.hpp"
#include "sandbox/checkout_page.hpp"
#include "sandbox/delivery.hpp"
#include "sandbox/explain_page.hpp"
#include "sandbox/page.hpp"
#include "sandbox/same_origin.hpp"
#include "sandbox/state.hpp"
#include "text/json.hpp"

namespace sandbox {
namespace {

std::string EventJson(const Event& event) {
  text::JsonMembers fields;
  for (const auto& [name, value] : event.fields) fields.emplace(name, text::JsonString(value));
  text::JsonMembers members{
      {"answered", event.answered ? "true" : "false"},
      {"attempt", std::to_string(event.attempt)},
      {"delivered", event.delivered ? "true" : "false"},
      {"fields", text::JsonObject(fields)},
      {"id", std::to_string(event.id)},
      {"orderid", text::JsonString(event.orderid)},
      {"outcome", text::JsonString(event.outcome)},
      {"result", text::JsonString(event.result)},
      {"signature", text::JsonString(event.signature)},
      {"status", std::to_string(event.status)},
      {"time", text::JsonString(http::FormatHttpDate(event.time))},
      {"url", text::JsonString(event.url)},
  };
  return text::JsonObject(members);
}

void EventsPage(http::Response& res, const State& state) {
  std::string body = "<h1>通知记录</h1>\n<p class=\"note\">最新的在前。" +
                     std::string(state.retrier ? "未得到 2xx 应答的通知会按压缩的时间表重试。"
                                               : "未开启重试（--retry）。") +
                     " <a href=\"/events.json\">JSON</a></p>\n";
  const std::uint64_t dropped = state.events.Dropped();
  body += "<p class=\"note\">只保留最近的 " + std::to_string(kEventLogCapacity) +
          " 条（合计不超过 " + std::to_string(kEventLogBytes / (1024 * 1024)) +
          " MiB），更早的先丢弃" +
          (dropped ? "；已丢弃 " + std::to_string(dropped) + " 条" : std::string()) + "。</p>\n";
  body += EventsHtml(state.events.NewestFirst());
  WritePage(res, 200, "通知记录 · paydesk-sandbox", body);
}

void EventsJsonRoute(http::Response& res, const State& state) {
  res.headers.Set("Content-Type", "application/json; charset=utf-8");
  res.headers.Set("Cache-Control", "no-store");
  res.Write(EventsJson(state.events.NewestFirst()));
  res.Write("\n");
}

void Resend(http::Response& res, const http::Request& req, State& state) {
  auto refuse = [&](unsigned status, std::string_view buyer, const std::string& reason) {
    platform::ConsoleLine({"resend from " + req.remote_address, "refused:", reason});
    WriteRefusalPage(res, status, buyer, reason, "");
  };
  if (req.method != "POST") {
    res.headers.Set("Allow", "POST");
    return refuse(405, "请在通知记录页面上点击重发。", "POST the resend form here");
  }
  if (FromAnotherSite(req, state.settings.hosts))
    return refuse(403, "请在通知记录页面上点击重发。", "the resend was posted from another site");
  http::Form form = http::ParseForm(req);
  std::string_view id_text = form.Value("id");
  std::uint64_t id = 0;
  auto [end, error] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
  std::optional<Event> event;
  if (!id_text.empty() && error == std::errc() && end == id_text.data() + id_text.size())
    event = state.events.Find(id);
  if (!event) return refuse(404, "找不到这条通知记录。", "no event with this id");

  Event again = *event;
  again.attempt = event->attempt + 1;
  again.outcome = "resend";
  again.answered = false;
  again.status = 0;
  Notify(std::move(again), "", state.settings.notify_timeout, state.events);
  http::Redirect(res, req, "/events", 303);
}

}  // namespace

std::string EventsJson(const std::vector<Event>& events) {
  std::string json = "{\"events\":[";
  for (const Event& event : events) {
    if (&event != &events.front()) json += ",";
    json += EventJson(event);
  }
  return json + "]}";
}

std::string EventsHtml(const std::vector<Event>& events) {
  if (events.empty()) return "<section class=\"card\"><p>还没有发送过通知。</p></section>\n";
  std::string html;
  for (const Event& event : events) {
    html += "<section class=\"card\">\n<h2>#" + std::to_string(event.id) + " 订单 " +
            http::HtmlEscape(event.orderid) + "</h2>\n<dl>\n";
    html += Row("时间", http::FormatHttpDate(event.time));
    html += Row("第几次", std::to_string(event.attempt) + "（" + event.outcome + "）");
    html += Row("通知地址", event.url);
    html += Row("结果", event.result);
    html += "<dt>签名</dt><dd><code>" + http::HtmlEscape(event.signature) + "</code></dd>\n";
    html += "</dl>\n<table>\n<caption class=\"note\">发送的字段</caption>\n";
    for (const auto& [name, value] : event.fields)
      html += "<tr><th scope=\"row\"><code>" + http::HtmlEscape(name) + "</code></th><td><code>" +
              http::HtmlEscape(value) + "</code></td></tr>\n";
    html += "</table>\n<p><a href=\"" +
            http::HtmlEscape(ExplainLink(Recipe::kNotification, event.fields)) +
            "\">核对这条通知的签名</a></p>\n";
    html +=
        "<form method=\"post\" action=\"/events/resend\"><input type=\"hidden\" "
        "name=\"id\" value=\"" +
        std::to_string(event.id) +
        "\"><button type=\"submit\" class=\"primary\">重发</button></form>\n</section>\n";
  }
  return html;
}

void RegisterEventRoutes(http::Router& router, State& state) {
  router.Handle("/events",
                [&state](http::Response& res, const http::Request&) { EventsPage(res, state); });
  router.Handle("/events.json", [&state](http::Response& res, const http::Request&) {
    EventsJsonRoute(res, state);
  });
  router.Handle("/events/resend", [&state](http::Response& res, const http::Request& req) {
    Resend(res, req, state);
  });
}

}  // namespace sandbox
