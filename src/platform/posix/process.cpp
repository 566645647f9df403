/*
 * Answers questions about the running process from the operating system: its path style, its first
 * argument and its working directory.
 */
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/error_text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace platform {

PathStyle NativePathStyle() { return PathStyle::Posix; }

std::string FirstCommandLineArgument() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string first;
  // Arguments are separated by NUL bytes, so this stops after the first; without /proc the result
  // is empty.
  std::getline(cmdline, first, '\0');
  return first;
}

std::optional<std::string> WorkingDirectory(std::string* error_text) {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    // ERANGE means the buffer was too small, so it doubles from 4096 to 8192 and on; other errors
    // end the loop.
    if (errno != ERANGE) break;
    buffer.resize(buffer.size() * 2);
  }
  if (error_text) *error_text = "getwd: " + ErrorText(LastSystemError());
  return std::nullopt;
}

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
