#pragma once
// Sending notifications: each post, its entry in the event log and its console line.
#include <chrono>
#include <string_view>
#include <vector>

#include "sandbox/event_log.hpp"
#include "sandbox/outcomes.hpp"

namespace sandbox {

struct State;

// Posts event's fields to event.url, fills in what the merchant answered, logs the event and
// prints a console line that names the order. note says what was done to the notification.
Event Notify(Event event, std::string_view note, std::chrono::seconds timeout, EventLog& log);

// Logs event as held back by choice, with its console line; nothing is posted.
Event HoldBack(Event event, EventLog& log);

// Sends each of outgoing for request (only logging it for "undelivered"), in order, retrying a
// failed one with --retry.
void SendNotifications(const PaymentRequest& request, const std::vector<Outgoing>& outgoing,
                       std::string_view outcome, State& state);

}  // namespace sandbox
