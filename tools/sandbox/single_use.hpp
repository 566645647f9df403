#pragma once
// Names of forms carried out already, so that one posted twice (a double-click, a replay) is
// carried out once.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace sandbox {

class SingleUse {
 public:
  explicit SingleUse(std::size_t capacity = 1000) : capacity_(capacity) {}

  // Whether name is new. It is remembered; the oldest name is forgotten past capacity.
  bool First(const std::string& name);

 private:
  std::mutex mutex_;
  std::size_t capacity_;
  std::deque<std::string> names_;  // oldest first
};

}  // namespace sandbox
