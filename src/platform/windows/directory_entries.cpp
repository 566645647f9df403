/*
 * Lists an open directory by calling the given query until it reports ERROR_NO_MORE_FILES, turning
 * each batch into UTF-8 names with a directory flag. The batch kind is settled on the first call
 * and picks the struct that the buffer is read as, so the two must change together.
 */
#include "platform/windows/directory_entries.hpp"

#include <cstdint>
#include <string_view>

#include "platform/windows/unicode.hpp"
#include "platform/windows/win32_error.hpp"

namespace platform {
namespace {

// A file system without a batch kind says so in one of these ways.
bool IsRefusedKind(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_INVALID_LEVEL || code == ERROR_INVALID_FUNCTION;
}

template <typename Info>
void AppendBatch(const void* batch, std::vector<DirectoryEntry>& entries) {
  const auto* bytes = static_cast<const unsigned char*>(batch);
  for (;;) {
    const auto* entry = reinterpret_cast<const Info*>(bytes);
    // FileNameLength counts bytes and the name has no terminator: 10 bytes make 5 wchar_t.
    std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
    if (name != L"." && name != L"..") {
      entries.push_back(
          {Utf8FromWide(name), (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    }
    // The offset counts bytes from the current entry, not from the batch's start; 0 marks the last
    // one.
    if (entry->NextEntryOffset == 0) break;
    bytes += entry->NextEntryOffset;
  }
}

}  // namespace

text::SystemResult<std::vector<DirectoryEntry>> ReadDirectoryWith(HANDLE directory,
                                                                  DirectoryQuery query) {
  std::vector<DirectoryEntry> entries;
  // Entries come in batches into this buffer; the first call starts again from the beginning.
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
  const DWORD size = static_cast<DWORD>(buffer.size() * sizeof buffer[0]);
  bool full = false;
  bool first = true;
  for (;;) {
    FILE_INFO_BY_HANDLE_CLASS kind =
        full ? (first ? FileFullDirectoryRestartInfo : FileFullDirectoryInfo)
             : (first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo);
    if (!query(directory, kind, buffer.data(), size)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_NO_MORE_FILES) break;
      // Falls back once, before any entry was added, so nothing is listed twice. first stays true,
      // so the retry uses the restart kind; a refusal of that one is returned as an error.
      if (first && !full && IsRefusedKind(code)) {
        full = true;
        continue;
      }
      return LastWin32Error();
    }
    first = false;
    if (full) {
      AppendBatch<FILE_FULL_DIR_INFO>(buffer.data(), entries);
    } else {
      AppendBatch<FILE_ID_BOTH_DIR_INFO>(buffer.data(), entries);
    }
  }
  return entries;
}

}  // namespace platform
