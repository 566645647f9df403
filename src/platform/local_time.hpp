#pragma once
// Calendar time of a moment, in the machine's own time zone and in UTC.
#include <ctime>

namespace platform {

std::tm LocalTime(std::time_t moment);
std::tm UtcTime(std::time_t moment);

}  // namespace platform
