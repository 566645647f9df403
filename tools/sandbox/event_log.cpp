/*
 * Keeps the events in a deque, oldest first, under one mutex, and hands out copies, so callers can
 * read them without holding the lock.
 */
#include "sandbox/event_log.hpp"

#include <algorithm>

namespace sandbox {

std::size_t HeldBytes(const Event& event) {
  std::size_t bytes = sizeof(Event) + event.orderid.size() + event.url.size() +
                      event.signature.size() + event.outcome.size() + event.result.size();
  for (const auto& [name, value] : event.fields)
    bytes += sizeof(std::pair<std::string, std::string>) + name.size() + value.size();
  return bytes;
}

std::uint64_t EventLog::Add(Event event) {
  const std::size_t size = HeldBytes(event);
  std::lock_guard lock(mutex_);
  event.id = ++last_id_;
  // An event larger than max_bytes_ empties the deque and is then stored all the same; the check
  // for empty ends the loop.
  while (!events_.empty() && (events_.size() >= capacity_ || bytes_ + size > max_bytes_)) {
    bytes_ -= HeldBytes(events_.front());
    events_.pop_front();
  }
  bytes_ += size;
  events_.push_back(std::move(event));
  return last_id_;
}

std::uint64_t EventLog::Dropped() const {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and rise by one per Add, so after 1200 events with 1000 held, 200 were dropped.
  return last_id_ - events_.size();
}

std::optional<Event> EventLog::Find(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(events_.begin(), events_.end(),
                            [&](const Event& event) { return event.id == id; });
  if (found == events_.end()) return std::nullopt;
  return *found;
}

std::vector<Event> EventLog::NewestFirst() const {
  std::lock_guard lock(mutex_);
  return {events_.rbegin(), events_.rend()};
}

}  // namespace sandbox
