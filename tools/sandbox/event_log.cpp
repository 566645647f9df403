#include "sandbox/event_log.hpp"

#include <algorithm>

namespace sandbox {

std::uint64_t EventLog::Add(Event event) {
  std::lock_guard lock(mutex_);
  event.id = ++last_id_;
  if (events_.size() >= capacity_) events_.erase(events_.begin());
  events_.push_back(std::move(event));
  return last_id_;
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
