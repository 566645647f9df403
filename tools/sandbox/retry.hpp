#pragma once
// With --retry: a notification that got no 2xx answer is posted again on a compressed schedule,
// on a thread of its own so that the buyer is not kept waiting.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "sandbox/event_log.hpp"

namespace sandbox {

// The most attempts waiting at once (give or take those being scheduled at the same moment);
// past it a failed notification is not tried again, so that a flood of failing payments cannot
// hold memory.
inline constexpr std::size_t kMaxWaitingRetries = 1000;

// The waits before the second, third, ... attempt. A real platform spreads its attempts over
// hours (docs/sandbox.md).
inline constexpr std::chrono::seconds kRetrySchedule[] = {
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
    std::chrono::seconds(8)};

class Retrier {
 public:
  Retrier(EventLog& log, std::chrono::seconds timeout);
  ~Retrier();
  Retrier(const Retrier&) = delete;
  Retrier& operator=(const Retrier&) = delete;

  // Schedules the next attempt after failed, when it did not succeed and the schedule has one
  // left; prints the console line that says when.
  void AfterAttempt(const Event& failed);

 private:
  struct Due {
    std::chrono::steady_clock::time_point when;
    Event event;
  };
  void Run();

  EventLog& log_;
  std::chrono::seconds timeout_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Due> due_;
  bool stopping_ = false;
  std::thread thread_;  // last, so that it starts once the rest is ready
};

}  // namespace sandbox
