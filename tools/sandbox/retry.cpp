/*
 * Posts failed notifications again from a single background thread. AfterAttempt queues the next
 * attempt with its due time; Run takes the earliest, posts it and hands the result back to
 * AfterAttempt, which carries the series on until it succeeds or the schedule ends. mutex_ guards
 * due_ and stopping_, and wake_ tells the thread that either has changed.
 */
#include "sandbox/retry.hpp"

#include <algorithm>
#include <iterator>

#include "platform/console.hpp"
#include "sandbox/delivery.hpp"
#include "sandbox/handlers.hpp"

namespace sandbox {

Retrier::Retrier(EventLog& log, std::chrono::seconds timeout)
    : log_(log), timeout_(timeout), thread_([this] { Run(); }) {}

// Attempts still queued are dropped, but one being posted is waited for in join. The flag is set
// under the mutex so that the thread can't miss the wake-up between testing it and going to sleep.
Retrier::~Retrier() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Retrier::AfterAttempt(const Event& failed) {
  if (failed.Succeeded() || !failed.delivered) return;
  const size_t retries = std::size(kRetrySchedule);
  // Attempt 1 gives 0 and a wait of 1 s, attempt 4 gives 3 and 8 s, and attempt 5 gives 4, which
  // ends the series. Attempts count from 1; a 0 would wrap around.
  const size_t done = failed.attempt - 1;  // retries made before this attempt, in its series
  // A failed first attempt starts a series whatever its outcome; a later one continues it only if
  // it was itself a retry.
  const bool in_series = failed.outcome == "retry" || done == 0;
  if (!in_series || done >= retries) {
    if (in_series)
      platform::ConsoleLine({"order \"" + Printable(failed.orderid) + "\":", "no retry left after",
                             std::to_string(failed.attempt), "attempts"});
    return;
  }
  const auto wait = kRetrySchedule[done];
  Event next = failed;
  next.attempt = failed.attempt + 1;
  next.outcome = "retry";
  bool room = false;
  {
    std::lock_guard lock(mutex_);
    room = due_.size() < kMaxWaitingRetries;
  }
  if (!room) {
    platform::ConsoleLine({"order \"" + Printable(failed.orderid) + "\":", "no retry:",
                           std::to_string(kMaxWaitingRetries), "retries are waiting already"});
    return;
  }
  // The line before the attempt can be made, so that the console tells them in order.
  platform::ConsoleLine({"order \"" + Printable(failed.orderid) + "\": attempt",
                         std::to_string(next.attempt), "in", std::to_string(wait.count()), "s"});
  {
    std::lock_guard lock(mutex_);
    due_.push_back({std::chrono::steady_clock::now() + wait, std::move(next)});
  }
  wake_.notify_all();
}

void Retrier::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto soonest = std::min_element(due_.begin(), due_.end(),
                                    [](const Due& a, const Due& b) { return a.when < b.when; });
    // Copied, because the wait releases the mutex and a push_back meanwhile can invalidate the
    // iterator.
    const auto when = soonest->when;
    if (std::chrono::steady_clock::now() < when) {
      wake_.wait_until(lock, when);
      continue;
    }
    Event event = std::move(soonest->event);
    due_.erase(soonest);
    // Posting can take long, and AfterAttempt locks the same non-recursive mutex, so holding it
    // here would deadlock.
    lock.unlock();
    Event done = Notify(std::move(event), "", timeout_, log_);
    AfterAttempt(done);
    lock.lock();
  }
}

}  // namespace sandbox
