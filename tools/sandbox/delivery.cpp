/*
 * Carries out the notifications of a decision and records each one. SendNotifications makes an
 * Event of every outgoing notification and passes it to HoldBack or Notify; both stamp the time,
 * add it to the log and return it with the id the log gave. The posts run one after another in the
 * caller's thread, so Checkout redirects the buyer after the last has been answered or has failed.
 */
#include "sandbox/delivery.hpp"

#include <ctime>

#include "platform/console.hpp"
#include "sandbox/handlers.hpp"
#include "sandbox/http_url.hpp"
#include "sandbox/notifier.hpp"
#include "sandbox/state.hpp"

namespace sandbox {
namespace {

std::string OrderPrefix(const Event& event) { return "order \"" + Printable(event.orderid) + "\""; }

std::string AttemptNote(const Event& event) {
  // A first attempt gets no note; a second one by hand reads " (attempt 2, resend)".
  if (event.attempt == 1) return "";
  return " (attempt " + std::to_string(event.attempt) + ", " + event.outcome + ")";
}

}  // namespace

Event Notify(Event event, std::string_view note, std::chrono::seconds timeout, EventLog& log) {
  event.time = std::time(nullptr);
  event.delivered = true;
  const std::string where = Printable(event.url) + std::string(note) + AttemptNote(event);
  auto url = ParseHttpUrl(event.url);
  Delivery delivery;
  if (url) {
    // The pairs are views into event.fields, which must stay unchanged until FormEncode has run.
    std::vector<std::pair<std::string_view, std::string_view>> pairs(event.fields.begin(),
                                                                     event.fields.end());
    delivery = PostForm(*url, FormEncode(pairs), timeout);
  } else {
    // An address that does not parse is logged like a failed connection, with the parser's message
    // as the result.
    delivery.failure = url.error().message;
  }
  event.answered = delivery.answered;
  event.status = delivery.status;
  event.result = delivery.answered ? std::to_string(delivery.status) + " " + delivery.reason
                                   : delivery.failure;
  // Logged before the console line, so that whoever reads the line finds the event.
  event.id = log.Add(event);
  if (delivery.answered) {
    platform::ConsoleLine({OrderPrefix(event) + ": notification sent to",
                           where + ": merchant answered", std::to_string(delivery.status),
                           Printable(delivery.reason)});
  } else {
    platform::ConsoleLine(
        {OrderPrefix(event) + ": notification to", where, "failed:", delivery.failure});
  }
  return event;
}

Event HoldBack(Event event, EventLog& log) {
  event.time = std::time(nullptr);
  // delivered keeps its default false, which the events page shows as not sent.
  event.result = "not delivered (chosen on the checkout page)";
  platform::ConsoleLine(
      {OrderPrefix(event) + ": notification to", Printable(event.url), "not delivered, as chosen"});
  event.id = log.Add(event);
  return event;
}

void SendNotifications(const PaymentRequest& request, const std::vector<Outgoing>& outgoing,
                       std::string_view outcome, State& state) {
  for (const Outgoing& out : outgoing) {
    Event event;
    event.orderid = request.orderid;
    event.url = request.nodifyurl;
    event.fields = out.Fields();
    // Kept beside the fields because the posted "key" may have been tampered with or left out.
    event.signature = out.signature;
    event.outcome = std::string(outcome);
    if (outcome == OutcomeName(Outcome::kUndelivered)) {
      HoldBack(std::move(event), state.events);
      continue;
    }
    Event sent = Notify(std::move(event), out.note, state.settings.notify_timeout, state.events);
    // Called after Notify because the retrier needs the finished event, with its id and the
    // answer. Without a retrier a failed notification stays as logged.
    if (state.retrier) state.retrier->AfterAttempt(sent);
  }
}

}  // namespace sandbox
