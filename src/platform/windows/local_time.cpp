/*
 * Converts with localtime_s and gmtime_s, which fill the caller's tm, not a shared one.
 */
#include "platform/local_time.hpp"

namespace platform {

std::tm LocalTime(std::time_t moment) {
  std::tm calendar{};
  localtime_s(&calendar, &moment);
  return calendar;
}

std::tm UtcTime(std::time_t moment) {
  std::tm calendar{};
  gmtime_s(&calendar, &moment);
  return calendar;
}

}  // namespace platform
