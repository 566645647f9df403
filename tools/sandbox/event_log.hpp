#pragma once
// Every notification the sandbox sent or held back, kept in memory for the /events page.
#include <cstdint>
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

class EventLog {
 public:
  explicit EventLog(std::size_t capacity = 1000) : capacity_(capacity) {}

  // Stores event under the next id, dropping the oldest past capacity; returns the id.
  std::uint64_t Add(Event event);
  std::optional<Event> Find(std::uint64_t id) const;
  // Newest first.
  std::vector<Event> NewestFirst() const;

 private:
  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::uint64_t last_id_ = 0;
  std::vector<Event> events_;  // oldest first
};

}  // namespace sandbox
