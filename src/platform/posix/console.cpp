#include "platform/console_sinks.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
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

bool IsRegularFile(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// A regular file never waits for a reader; a pipe is asked not to wait (it takes a write of at
// most PIPE_BUF whole or not at all); a terminal, which may be paused, is left to the writer.
bool TryWriteAll(int fd, bool regular_file, std::string_view text) noexcept {
  if (!regular_file) {
    iovec part{const_cast<char*>(text.data()), text.size()};
    ssize_t written;
    do written = ::pwritev2(fd, &part, 1, -1, RWF_NOWAIT);
    while (written < 0 && errno == EINTR);
    // EAGAIN, or EOPNOTSUPP where the stream cannot be asked; on any other error the writer would
    // give up too.
    if (written < 0) return errno != EAGAIN && errno != EOPNOTSUPP;
    text.remove_prefix(static_cast<size_t>(written));  // nothing left at most PIPE_BUF
  }
  WriteAll(fd, text);
  return true;
}

}  // namespace

bool TryWriteStdoutBytes(std::string_view text) noexcept {
  static const bool regular_file = IsRegularFile(STDOUT_FILENO);
  return TryWriteAll(STDOUT_FILENO, regular_file, text);
}

bool TryWriteStderrBytes(std::string_view text) noexcept {
  static const bool regular_file = IsRegularFile(STDERR_FILENO);
  return TryWriteAll(STDERR_FILENO, regular_file, text);
}

void WriteStdoutBytes(std::string_view text) noexcept { WriteAll(STDOUT_FILENO, text); }
void WriteStderrBytes(std::string_view text) noexcept { WriteAll(STDERR_FILENO, text); }

}  // namespace platform
