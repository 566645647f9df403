/*
 * Stamps a line with the local time and joins prefix and text in one string, so that both reach
 * standard error in a single call.
 */
#include "platform/logger.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/console.hpp"

namespace platform {

std::string LocalTimestampPrefix() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024/01.
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

void LogLine(std::string_view text) {
  std::string line = LocalTimestampPrefix();
  line += text;
  // The prefix is never empty, so back() is valid even for empty text.
  if (line.back() != '\n') line += '\n';
  WriteStderr(line);
}

}  // namespace platform
