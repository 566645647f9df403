#include "platform/file.hpp"

#include <windows.h>

#include "platform/windows/unicode.hpp"

namespace platform {
namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

File::~File() { ::CloseHandle(AsHandle(handle_)); }

std::unique_ptr<File> File::Open(const std::string& path, std::error_code& error) {
  // Other programs may go on writing, renaming or deleting the file while it is served; a
  // directory opens too, as it does on POSIX.
  HANDLE handle = ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = {static_cast<int>(::GetLastError()), std::system_category()};
    return nullptr;
  }
  error.clear();
  return std::unique_ptr<File>(new File(reinterpret_cast<std::intptr_t>(handle)));
}

std::int64_t File::ReadAt(std::uint64_t offset, std::span<char> buffer) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD want = buffer.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(buffer.size());
  DWORD got = 0;
  if (!::ReadFile(AsHandle(handle_), buffer.data(), want, &got, &at)) {
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return got;
}

}  // namespace platform
