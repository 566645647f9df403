#pragma once
// An open file for reading, closed when the object goes.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>

namespace platform {

class File {
 public:
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static std::unique_ptr<File> Open(const std::string& path, std::error_code& error);

  // Reads up to buffer.size() bytes at offset: the count read, 0 at the end, -1 on an error.
  std::int64_t ReadAt(std::uint64_t offset, std::span<char> buffer) const;

  // The descriptor (POSIX) or HANDLE (Windows) for zero-copy sending.
  std::intptr_t NativeHandle() const { return handle_; }

 private:
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

}  // namespace platform
