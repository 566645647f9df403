#include "platform/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

File::~File() { ::close(static_cast<int>(handle_)); }

std::unique_ptr<File> File::Open(const std::string& path, std::error_code& error) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = {errno, std::system_category()};
    return nullptr;
  }
  error.clear();
  return std::unique_ptr<File>(new File(fd));
}

std::int64_t File::ReadAt(std::uint64_t offset, std::span<char> buffer) const {
  ssize_t n;
  do {
    n = ::pread(static_cast<int>(handle_), buffer.data(), buffer.size(),
                static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace platform
