#pragma once
// What the sandbox's routes share: its settings, the orders waiting on the checkout page, the
// event log and, with --retry, the retrier.
#include <memory>

#include "sandbox/event_log.hpp"
#include "sandbox/handlers.hpp"
#include "sandbox/orders.hpp"
#include "sandbox/retry.hpp"
#include "sandbox/single_use.hpp"

namespace sandbox {

struct State {
  explicit State(Settings s) : settings(std::move(s)) {
    if (settings.retry) retrier = std::make_unique<Retrier>(events, settings.notify_timeout);
  }
  Settings settings;
  PendingOrders orders;
  EventLog events;
  SingleUse resends;                 // resend forms carried out, by event and page
  std::unique_ptr<Retrier> retrier;  // last: its thread uses the event log
};

}  // namespace sandbox
