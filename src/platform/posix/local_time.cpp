/*
 * Breaks a moment into calendar fields using the reentrant calls, which share no static result.
 */
#include "platform/local_time.hpp"

namespace platform {

std::tm LocalTime(std::time_t moment) {
  std::tm calendar{};
  localtime_r(&moment, &calendar);
  return calendar;
}

std::tm UtcTime(std::time_t moment) {
  std::tm calendar{};
  gmtime_r(&moment, &calendar);
  return calendar;
}

}  // namespace platform
