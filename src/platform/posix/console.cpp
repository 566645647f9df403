#include "platform/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/line_batcher.hpp"

namespace platform {
namespace {

void WriteAll(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

void WriteStdout(std::string_view text) noexcept { WriteAll(STDOUT_FILENO, text); }

// One writer at a time: concurrent writes to one file queue on its locks in the kernel.
LineBatcher& StdoutLines() {
  static LineBatcher lines(WriteStdout);
  return lines;
}

}  // namespace

void ConsoleLine(std::initializer_list<std::string_view> items) {
  // Lines as short as a signature are joined on the stack: no allocation per request.
  constexpr std::size_t kShortLine = 256;
  const std::size_t size = ConsoleLineSize(items);
  if (size <= kShortLine) {
    char line[kShortLine];
    StdoutLines().Write(std::string_view(line, JoinConsoleItems(items, line) - line));
    return;
  }
  StdoutLines().Write(JoinConsoleItems(items));
}

void WriteStderr(std::string_view text) { WriteAll(STDERR_FILENO, text); }

}  // namespace platform
