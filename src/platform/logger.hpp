#pragma once
#include <string>
#include <string_view>

namespace platform {

// "YYYY/MM/DD HH:MM:SS " in local time.
std::string LocalTimestampPrefix();

// One standard-logger line on standard error: the timestamp prefix, the text, and a line feed
// unless the text already ends in one.
void LogLine(std::string_view text);

}  // namespace platform
