#pragma once
// The notifications the sandbox sent or held back, kept in memory for the /events page: the
// newest, up to a count and a number of bytes, so that a flood of requests cannot take memory.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sandbox {

struct Event {
  std::uint64_t id = 0;   // 1, 2, ... in the order the events were logged
  std::int64_t time = 0;  // seconds since 1970-01-01 UTC
  std::string orderid;
  std::string url;                                          // nodifyurl
  std::vector<std::pair<std::string, std::string>> fields;  // as posted, in order
  std::string signature;  // the notification's true signature, whatever "key" was posted
  std::string outcome;    // what the buyer chose, "resend" or "retry"
  unsigned attempt = 1;
  bool delivered = false;  // posted at all
  bool answered = false;
  unsigned status = 0;
  std::string result;  // "200 OK", the connection error, or why nothing was posted

  bool Succeeded() const { return answered && status >= 200 && status < 300; }
};

// The memory an event holds, about: its texts and their bookkeeping.
std::size_t HeldBytes(const Event& event);

inline constexpr std::size_t kEventLogCapacity = 1000;
inline constexpr std::size_t kEventLogBytes = 4 * 1024 * 1024;

class EventLog {
 public:
  explicit EventLog(std::size_t capacity = kEventLogCapacity, std::size_t bytes = kEventLogBytes)
      : capacity_(capacity), max_bytes_(bytes) {}

  // Stores event under the next id, dropping the oldest while there are more than capacity or
  // they hold more than bytes (the newest is always kept); returns the id.
  std::uint64_t Add(Event event);
  std::optional<Event> Find(std::uint64_t id) const;
  // Newest first.
  std::vector<Event> NewestFirst() const;
  // How many were dropped to make room.
  std::uint64_t Dropped() const;

 private:
  mutable std::mutex mutex_;
  std::size_t capacity_, max_bytes_;
  std::uint64_t last_id_ = 0;
  std::size_t bytes_ = 0;     // HeldBytes of events_
  std::deque<Event> events_;  // oldest first
};

}  // namespace sandbox
