#pragma once
// The event log on the wire: /events (a page, newest first), /events.json, and the resend
// button's POST to /events/resend.
#include <cstdint>
#include <string>
#include <vector>

#include "http/router.hpp"
#include "sandbox/event_log.hpp"

namespace sandbox {

struct State;

// The events as {"events":[...]}, newest first.
std::string EventsJson(const std::vector<Event>& events);

// The page's rows of events, every value escaped, each opening on its fields and a resend
// button; page names this view of the log (its newest event's id) in each button's form.
std::string EventsHtml(const std::vector<Event>& events, std::uint64_t page);

void RegisterEventRoutes(http::Router& router, State& state);

}  // namespace sandbox
