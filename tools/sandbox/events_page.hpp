#pragma once
// The event log on the wire: /events (a page, newest first), /events.json, and the resend
// button's POST to /events/resend.
#include <string>

#include "http/router.hpp"
#include "sandbox/event_log.hpp"

namespace sandbox {

struct State;

// The events as {"events":[...]}, newest first.
std::string EventsJson(const std::vector<Event>& events);

// The page's table of events, every value escaped.
std::string EventsHtml(const std::vector<Event>& events);

void RegisterEventRoutes(http::Router& router, State& state);

}  // namespace sandbox
