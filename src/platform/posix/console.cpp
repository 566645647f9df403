#include "platform/console_sinks.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

void WriteAll(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // A stream another process made non-blocking: wait until it takes more.
      pollfd writable{fd, POLLOUT, 0};
      if (errno == EAGAIN && ::poll(&writable, 1, -1) >= 0) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

void WriteStdoutBytes(std::string_view text) noexcept { WriteAll(STDOUT_FILENO, text); }
void WriteStderrBytes(std::string_view text) noexcept { WriteAll(STDERR_FILENO, text); }

}  // namespace platform
