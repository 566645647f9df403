#include "platform/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {
namespace {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

void ConsoleLine(std::initializer_list<std::string_view> items) {
  std::string line = JoinConsoleItems(items);
  WriteAll(STDOUT_FILENO, line);
}

void WriteStderr(std::string_view text) { WriteAll(STDERR_FILENO, text); }

}  // namespace platform
