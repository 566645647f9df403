#include "platform/file.hpp"

#include <windows.h>

#include <vector>

#include "platform/file_names.hpp"
#include "platform/windows/directory_entries.hpp"
#include "platform/windows/unicode.hpp"
#include "platform/windows/win32_error.hpp"

namespace platform {
namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// 100-nanosecond intervals since 1601-01-01 to seconds since 1970-01-01.
std::int64_t UnixSeconds(const FILETIME& time) {
  constexpr std::int64_t kEpochDifference = 116444736000000000;
  // The two halves are joined as unsigned values, so that the low one is not sign-extended into
  // the high one.
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  // For example, 116444736010000000 ticks leave 10000000 after the subtraction, which is 1 second.
  return (ticks - kEpochDifference) / 10000000;
}

HANDLE OpenForReading(const std::wstring& path, DWORD access, DWORD flags) {
  // Other programs may go on writing, renaming or deleting the file while it is served.
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

// Also false when the handle's information cannot be read.
bool IsDirectory(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  return ::GetFileInformationByHandle(handle, &information) &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Only a directory: the flag that directories need also overrides the permissions of files
// when the process holds the backup privilege.
HANDLE OpenDirectory(const std::wstring& path, DWORD access) {
  HANDLE handle = OpenForReading(path, access, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE || IsDirectory(handle)) return handle;
  ::CloseHandle(handle);
  ::SetLastError(ERROR_ACCESS_DENIED);
  return INVALID_HANDLE_VALUE;
}

std::wstring WorkingDirectory() {
  std::wstring directory(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
    if (length < directory.size()) {
      directory.resize(length);  // empty on a failure: the path then stays relative
      return directory;
    }
    directory.resize(length);
  }
}

// path in the long form where that means the same file, so that its length does not matter.
std::wstring NativeLongPath(std::string_view path) {
  return WideFromUtf8(LongWindowsPath(Utf8FromWide(WorkingDirectory()), path));
}

}  // namespace

File::~File() { ::CloseHandle(AsHandle(handle_)); }

text::SystemResult<std::unique_ptr<File>> File::Open(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  // The long form lifts the length limit; a path that it would take differently keeps its
  // usual form.
  const std::wstring wide = NativeLongPath(path);
  HANDLE handle = OpenForReading(wide, GENERIC_READ, 0);
  if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // A directory opens only as one. One whose entries may not be listed still opens, so that
    // it can be told apart from an unreadable file; listing it then fails.
    handle = OpenDirectory(wide, GENERIC_READ);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
      handle = OpenDirectory(wide, FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) ::SetLastError(ERROR_ACCESS_DENIED);
  }
  if (handle == INVALID_HANDLE_VALUE) return LastWin32Error();
  return std::unique_ptr<File>(new File(reinterpret_cast<std::intptr_t>(handle)));
}

// Not made here: such text is sent from memory instead.
text::SystemResult<std::unique_ptr<File>> File::HoldingBytes(std::string_view) {
  return std::make_error_code(std::errc::not_supported);
}

text::SystemResult<FileInfo> File::Stat() const {
  HANDLE handle = AsHandle(handle_);
  ::SetLastError(NO_ERROR);
  const DWORD type = ::GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return LastWin32Error();
  if (type != FILE_TYPE_DISK) return FileInfo{};  // a device such as CON or NUL, or a pipe
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) return LastWin32Error();
  FileInfo info;
  info.modified = UnixSeconds(information.ftLastWriteTime);
  if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = FileKind::Directory;
  } else {
    info.kind = FileKind::Regular;
    info.size =
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  }
  return info;
}

namespace {

// Which file the handle reaches, its size, and its last write and change times. A file system that
// keeps no change time (FAT) gives none: a write that restores the write time would then go
// unseen, so there the stamp is not supported and pages are compared byte by byte instead.
text::SystemResult<FileStamp> StampOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  FILE_BASIC_INFO times{};
  if (!::GetFileInformationByHandle(handle, &information) ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times))
    return LastWin32Error();
  if (times.ChangeTime.QuadPart == 0) return std::make_error_code(std::errc::not_supported);
  constexpr std::int64_t kEpochTicks = 116444736000000000;  // 1970-01-01 in 100 ns since 1601
  FileStamp stamp;
  stamp.device = information.dwVolumeSerialNumber;
  stamp.inode =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  stamp.size =
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  stamp.modified = (times.LastWriteTime.QuadPart - kEpochTicks) * 100;
  stamp.changed = (times.ChangeTime.QuadPart - kEpochTicks) * 100;
  return stamp;
}

}  // namespace

text::SystemResult<FileStamp> File::Stamp() const { return StampOfHandle(AsHandle(handle_)); }

text::SystemResult<FileStamp> StampOf(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  // Attributes alone: the stamp of a file that may not be read can still be taken.
  HANDLE handle =
      OpenForReading(NativeLongPath(path), FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return LastWin32Error();
  text::SystemResult<FileStamp> stamp = StampOfHandle(handle);
  ::CloseHandle(handle);
  return stamp;
}

std::int64_t File::ReadAt(std::uint64_t offset, std::span<char> buffer) const {
  OVERLAPPED at{};
  // The position travels with the call, so no seek is needed before a read. An offset of
  // 0x100000005 becomes Offset 5 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  // The request is capped so that it fits a DWORD; a larger buffer is filled only in part, and the
  // caller reads on from the returned count.
  DWORD want = buffer.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(buffer.size());
  DWORD got = 0;
  if (!::ReadFile(AsHandle(handle_), buffer.data(), want, &got, &at)) {
    // With an explicit offset, a read at or past the end fails with this error; it becomes the
    // usual count of 0.
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return got;
}

text::SystemResult<std::vector<DirectoryEntry>> ReadDirectory(const File& directory) {
  return ReadDirectoryWith(AsHandle(directory.NativeHandle()), ::GetFileInformationByHandleEx);
}

}  // namespace platform
