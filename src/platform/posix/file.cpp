/*
 * Opens files and directories as descriptors and reads their metadata, contents and entries. Open
 * and HoldingBytes wrap a descriptor in a File, whose destructor closes it; Stat, Stamp and ReadAt
 * work on that descriptor, so they go on describing the opened file even when its name has passed
 * to another. StampOf asks by name instead but fills its stamp the same way, so the two can be
 * compared. ReadAt returns the bare count, negative with errno set on failure, where the others
 * return an error code.
 */
#include "platform/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace platform {
namespace {

std::error_code LastError() { return {errno, std::system_category()}; }

std::int64_t Nanoseconds(const timespec& t) {
  // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
  // 2000000005.
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileStamp StampFrom(const struct stat& st) {
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modified = Nanoseconds(st.st_mtim);
  stamp.changed = Nanoseconds(st.st_ctim);
  return stamp;
}

int OpenRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

File::~File() { ::close(static_cast<int>(handle_)); }

text::SystemResult<std::unique_ptr<File>> File::Open(const std::string& path) {
  // c_str() is read only up to the first NUL, so a name with one inside would open a different,
  // shorter name.
  if (path.find('\0') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  // Non-blocking so that a FIFO cannot stall the open; regular files ignore the flag.
  int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
#ifdef O_PATH
  if (fd < 0 && errno == EACCES) {
    // A directory without read permission still opens by path, so that it can be told apart
    // from an unreadable file; listing it then fails.
    int saved = errno;
    fd = OpenRetrying(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // On an unreadable regular file O_DIRECTORY makes this second open fail with ENOTDIR; the
    // caller is to see the original EACCES.
    if (fd < 0) errno = saved;
  }
#endif
  if (fd < 0) return LastError();
  return std::unique_ptr<File>(new File(fd));
}

text::SystemResult<std::unique_ptr<File>> File::HoldingBytes(std::string_view bytes) {
#if defined(__linux__)
  // An unnamed file in the temporary directory: the page cache of a disk file system keeps it in
  // large pieces, which sendfile moves faster than the small pages of a memory file (measured).
  std::error_code ignored;
  const std::string temporary = std::filesystem::temp_directory_path(ignored).string();
  int fd;
  do {
    fd = ::open(temporary.empty() ? "/tmp" : temporary.c_str(),
                O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  } while (fd < 0 && errno == EINTR);
  // Where the directory's file system has no O_TMPFILE, or the open fails otherwise, the bytes go
  // to a memory file.
  const bool in_memory = fd < 0;
  if (in_memory) fd = ::memfd_create("page", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return LastError();
  // Owns fd from here on, so every early return below closes it, after the error has been read
  // from errno.
  std::unique_ptr<File> file(new File(fd));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so it gets a code of its own rather than looping
    // forever.
    if (n <= 0) return n < 0 ? LastError() : std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Sealed only after the last write, as F_SEAL_WRITE refuses later ones; from then on neither
  // size nor contents can change.
  if (in_memory &&
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return LastError();
  return file;
#else
  (void)bytes;
  return std::make_error_code(std::errc::not_supported);
#endif
}

text::SystemResult<FileInfo> File::Stat() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return LastError();
  FileInfo info;
  // st_size of a directory or device does not count readable bytes, so these report 0.
  info.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.modified = static_cast<std::int64_t>(st.st_mtime);
  info.kind = S_ISREG(st.st_mode)   ? FileKind::Regular
              : S_ISDIR(st.st_mode) ? FileKind::Directory
                                    : FileKind::Other;
  return info;
}

text::SystemResult<FileStamp> File::Stamp() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return LastError();
  return StampFrom(st);
}

text::SystemResult<FileStamp> StampOf(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return LastError();
  return StampFrom(st);
}

std::int64_t File::ReadAt(std::uint64_t offset, std::span<char> buffer) const {
  ssize_t n;
  do {
    // pread leaves the descriptor's position alone, so several threads can read one File at
    // different offsets.
    n = ::pread(static_cast<int>(handle_), buffer.data(), buffer.size(),
                static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

text::SystemResult<std::vector<DirectoryEntry>> ReadDirectory(const File& directory) {
  std::vector<DirectoryEntry> entries;
  // A descriptor of its own: the stream then has its own position, and a directory opened by
  // path alone gets read permission checked here.
  int fd;
  do {
    fd = ::openat(static_cast<int>(directory.NativeHandle()), ".",
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LastError();
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    // Saved before close, which may change errno. On success the stream owns fd, and closedir
    // releases it.
    std::error_code error = LastError();
    ::close(fd);
    return error;
  }
  std::error_code error;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) error = LastError();
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    DirectoryEntry item{entry->d_name, false};
    if (entry->d_type == DT_DIR) {
      item.is_directory = true;
    } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // Flags of 0 follow a link, so a link to a directory counts as one, while a dangling link
      // does not.
      struct stat st {};
      item.is_directory =
          ::fstatat(::dirfd(stream), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(std::move(item));
  }
  ::closedir(stream);
  if (error) return error;
  return entries;
}

}  // namespace platform
