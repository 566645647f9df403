#pragma once
// An open file for reading (or a directory for listing), closed when the object goes.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "text/result.hpp"

namespace platform {

enum class FileKind { Regular, Directory, Other };

struct FileInfo {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970-01-01 00:00:00 UTC
  FileKind kind = FileKind::Other;
};

// What tells one version of a file from another without reading it: which file it is, its size
// and the times of its last write and last change, in nanoseconds since 1970-01-01 UTC.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
};

struct DirectoryEntry {
  std::string name;
  bool is_directory = false;
};

class File {
 public:
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens a file for reading or a directory for listing. A directory opens even when its entries
  // may not be read; ReadDirectory then fails.
  static text::SystemResult<std::unique_ptr<File>> Open(const std::string& path);

  // An unnamed file of this process alone holding bytes: text the program made, to be sent as a
  // file is, without copying it through the program. Fails with not_supported where the system
  // has no such file.
  static text::SystemResult<std::unique_ptr<File>> HoldingBytes(std::string_view bytes);

  // What the open file is now, asked of the open handle so that it cannot change under the name.
  text::SystemResult<FileInfo> Stat() const;

  // The open file's stamp; fails with not_supported where the system gives no change time.
  text::SystemResult<FileStamp> Stamp() const;

  // Reads up to buffer.size() bytes at offset: the count read, 0 at the end, -1 on an error.
  std::int64_t ReadAt(std::uint64_t offset, std::span<char> buffer) const;

  // The descriptor (POSIX) or HANDLE (Windows) for zero-copy sending.
  std::intptr_t NativeHandle() const { return handle_; }

 private:
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// The stamp of the file that path names now, as File::Stamp gives it.
text::SystemResult<FileStamp> StampOf(const std::string& path);

// The open file's own last name, when it was opened by root + opened_by and the elements of
// opened_by ('/'-separated) are its own names, or those of links on its way, but for letter case
// where the file system ignores case; nothing when the system took one of them as another name
// of the file, such as a Windows short name (RELEAS~1.HTM for releasenotes.html), or on an error.
text::SystemResult<std::optional<std::string>> OwnName(const File& file, std::string_view root,
                                                       std::string_view opened_by);

// The entries of an open directory, without "." and "..", in no particular order. An entry that
// is a link to a directory counts as a directory.
text::SystemResult<std::vector<DirectoryEntry>> ReadDirectory(const File& directory);

}  // namespace platform
