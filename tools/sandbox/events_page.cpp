/*
 * Shows the event log as a page and as JSON, and posts a logged notification again on request.
 * Both views render a copy taken with NewestFirst. Each row of the page has a form naming its
 * event and the newest event shown; Resend looks the event up, posts it through Notify, which logs
 * the attempt as a new event, and redirects to /events. That redirect is a 303, so reloading the
 * page afterwards does not post again.
 */
#include "sandbox/events_page.hpp"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "http/form/form.hpp"
#include "http/http_date.hpp"
#include "http/redirect.hpp"
#include "platform/console.hpp"
#include "platform/local_time.hpp"
#include "sandbox/checkout_page.hpp"
#include "sandbox/delivery.hpp"
#include "sandbox/explain_page.hpp"
#include "sandbox/page.hpp"
#include "sandbox/same_origin.hpp"
#include "sandbox/state.hpp"
#include "text/json.hpp"

namespace sandbox {
namespace {

// The moment in the machine's own time zone, which is the buyer's: the sandbox runs beside the
// browser. The zone is written out, and the element carries the moment in UTC.
std::string TimeHtml(std::int64_t seconds) {
  const std::time_t moment = static_cast<std::time_t>(seconds);
  const std::tm local = platform::LocalTime(moment);
  const std::tm utc = platform::UtcTime(moment);
  // Counts a broken-down time as seconds from 1970 with no regard to its zone. Applied to the
  // local and the UTC form of one moment, it gives two numbers whose difference is the zone's
  // offset, even across midnight or a new year.
  auto total = [](const std::tm& t) {
    // Days from 1970-01-01 of a proleptic Gregorian date, then seconds.
    std::int64_t y = t.tm_year + 1900 - (t.tm_mon < 2 ? 1 : 0);
    // The year is counted from March, so a leap day falls at its end. An era is 400 years, or
    // 146097 days; the y - 399 makes the division round down for negative years.
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t yoe = y - era * 400;
    std::int64_t m = t.tm_mon + 1;
    // The day within that year: March 1 gives 0 and January 1 gives (153 * 10 + 2) / 5 = 306.
    std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.tm_mday - 1;
    // 719468 moves day 0 to 1970-01-01. For that date y is 1969, era 4 and yoe 369: 584388 +
    // 134685 + 92 - 3 + 306 - 719468 = 0.
    std::int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    return days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
  };
  // In minutes: 28800 seconds give 480, written UTC+08:00. The sign is taken off first, so -210
  // becomes "-" and 210, written UTC-03:30, and not a minus in both parts.
  std::int64_t offset = (total(local) - total(utc)) / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char text[256];
  std::snprintf(text, sizeof text,
                "<time datetime=\"%04d-%02d-%02dT%02d:%02d:%02dZ\" class=\"when\">%04d-%02d-%02d "
                "%02d:%02d:%02d <span lang=\"en\">UTC%c%02d:%02d</span></time>",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                utc.tm_sec, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, sign, static_cast<int>(offset / 60),
                static_cast<int>(offset % 60));
  return text;
}

std::string EventJson(const Event& event) {
  text::JsonMembers fields;
  for (const auto& [name, value] : event.fields) fields.emplace(name, text::JsonString(value));
  // The values are JSON already, which is why numbers and booleans go in as bare text and every
  // string must pass through JsonString.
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
  std::vector<Event> events = state.events.NewestFirst();
  std::string body =
      "<h1>通知记录</h1>\n<p class=\"note\">最新的在前，点开一行看详情和重发。" +
      std::string(state.retrier ? "未得到 2xx 应答的通知会按压缩的时间表重试。"
                                : "未开启重试（<span class=\"nowrap\">--retry</span>）。") +
      " <a href=\"/events.json\">JSON</a></p>\n";
  // Read under a second lock, after the events were copied, so it may already count a notification
  // logged in between.
  const std::uint64_t dropped = state.events.Dropped();
  body += "<p class=\"note\">只保留最近的 " + std::to_string(kEventLogCapacity) +
          " 条（合计不超过 " + std::to_string(kEventLogBytes / (1024 * 1024)) +
          " MiB），更早的先丢弃" +
          (dropped ? "；已丢弃 " + std::to_string(dropped) + " 条" : std::string()) + "。</p>\n";
  // The newest id stands for this showing of the page: after a resend the log has a newer event,
  // and a reloaded page carries a new number.
  body += EventsHtml(events, events.empty() ? 0 : events.front().id);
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
    WriteRefusalPage(res, status, buyer, reason, "/events", "返回通知记录");
  };
  if (req.method != "POST") {
    res.headers.Set("Allow", "POST");
    return refuse(405, "请在通知记录页面上点击重发。", "POST the resend form here");
  }
  // Checked before the form is read, so that a page on another site cannot make the sandbox post
  // to the merchant.
  if (FromAnotherSite(req, state.settings.hosts))
    return refuse(403, "请在通知记录页面上点击重发。", "the resend was posted from another site");
  http::Form form = http::ParseForm(req);
  std::string_view id_text = form.Value("id");
  std::uint64_t id = 0;
  // The whole text must be a number: "12x" stops before the end, and a value beyond 64 bits sets
  // error. Both leave event empty and get the same 404 as an id that was dropped from the log.
  auto [end, error] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
  std::optional<Event> event;
  if (!id_text.empty() && error == std::errc() && end == id_text.data() + id_text.size())
    event = state.events.Find(id);
  if (!event) return refuse(404, "找不到这条通知记录。", "no event with this id");
  // The page's button names the newest event it showed: pressed twice (a double-click), the
  // same button resends once.
  if (auto page = form.First("page");
      page && !state.resends.First(std::to_string(id) + " " + std::string(*page))) {
    // The key joins event and page: for event 7 on a page whose newest was 12 it is "7 12". Event
    // 7 can be resent again from a reloaded page, and a form without "page" skips this check.
    platform::ConsoleLine({"resend from " + req.remote_address, "ignored: event",
                           std::to_string(id), "was resent from this page already"});
    return http::Redirect(res, req, "/events", 303);
  }

  // The copy keeps the address, fields and signature as logged, so a tampered notification goes
  // out tampered again. The attempt counts from the chosen event: resending attempt 1 from two
  // different pages gives two events with attempt 2. Notify replaces the time, result and id.
  Event again = *event;
  again.attempt = event->attempt + 1;
  again.outcome = "resend";
  again.answered = false;
  again.status = 0;
  // The result is not passed to the retrier, so a resend that fails is not retried from here.
  Notify(std::move(again), "", state.settings.notify_timeout, state.events);
  http::Redirect(res, req, "/events", 303);
}

}  // namespace

std::string EventsJson(const std::vector<Event>& events) {
  std::string json = "{\"events\":[";
  for (const Event& event : events) {
    // Compares addresses to find the first element, so the loop must go by reference; a copy would
    // put a comma before the first event.
    if (&event != &events.front()) json += ",";
    json += EventJson(event);
  }
  return json + "]}";
}

std::string EventsHtml(const std::vector<Event>& events, std::uint64_t page) {
  if (events.empty()) return "<section class=\"card\"><p>还没有发送过通知。</p></section>\n";
  std::string html = "<ol class=\"events\">\n";
  for (const Event& event : events) {
    // The order of the tests matters: a held-back event is also unanswered, so it must be caught
    // before the last case would call it a missing answer. A 404 from the merchant is answered but
    // not a success, and shows as failed with its status.
    std::string badge =
        event.Succeeded()
            ? "<span class=\"badge ok\">成功 " + std::to_string(event.status) + "</span>"
        : !event.delivered ? "<span class=\"badge failed\">未发送</span>"
        : event.answered
            ? "<span class=\"badge failed\">失败 " + std::to_string(event.status) + "</span>"
            : "<span class=\"badge failed\">无应答</span>";
    html += "<li><details>\n<summary>" + badge + " <span>#" + std::to_string(event.id) +
            "</span> <span class=\"order\">订单 <code>" + http::HtmlEscape(event.orderid) +
            "</code></span> <span>第 " + std::to_string(event.attempt) + " 次（<span lang=\"en\">" +
            http::HtmlEscape(event.outcome) + "</span>）</span> " + TimeHtml(event.time) +
            "</summary>\n<div class=\"inside\">\n<dl>\n";
    html += "<dt>通知地址</dt><dd><code>" + http::HtmlEscape(event.url) + "</code></dd>\n";
    html += "<dt>结果</dt><dd lang=\"en\">" + http::HtmlEscape(event.result) + "</dd>\n";
    html += "<dt>签名</dt><dd><code>" + http::HtmlEscape(event.signature) + "</code></dd>\n";
    html += "</dl>\n<table>\n<caption class=\"note\">发送的字段</caption>\n";
    for (const auto& [name, value] : event.fields)
      html += "<tr><th scope=\"row\"><code lang=\"en\">" + http::HtmlEscape(name) +
              "</code></th><td><code>" + http::HtmlEscape(value) + "</code></td></tr>\n";
    // The link carries the fields as posted, so the explainer works on what the merchant received.
    // It is escaped because a query may hold "&".
    html += "</table>\n<p><a href=\"" +
            http::HtmlEscape(ExplainLink(Recipe::kNotification, event.fields)) +
            "\">核对这条通知的签名</a></p>\n";
    html +=
        "<form method=\"post\" action=\"/events/resend\"><input type=\"hidden\" "
        "name=\"id\" value=\"" +
        std::to_string(event.id) + "\"><input type=\"hidden\" name=\"page\" value=\"" +
        std::to_string(page) +
        "\"><button type=\"submit\" "
        "class=\"primary\">重发</button></form>\n</div>\n</details></li>\n";
  }
  return html + "</ol>\n";
}

// The handlers keep a reference to state, which must outlive the router.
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
