/*
 * Looks a name up and records it under one lock, so two threads cannot both claim it.
 */
#include "sandbox/single_use.hpp"

#include <algorithm>

namespace sandbox {

bool SingleUse::First(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (std::find(names_.begin(), names_.end(), name) != names_.end()) return false;
  if (names_.size() >= capacity_) names_.pop_front();
  names_.push_back(name);
  return true;
}

}  // namespace sandbox
