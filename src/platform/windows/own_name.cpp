#include "platform/windows/own_name.hpp"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "platform/windows/unicode.hpp"
#include "platform/windows/win32_error.hpp"

namespace platform {
namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The element of path that ends at end (exclusive), skipping separators before it; end then
// moves to its start.
std::wstring_view ElementBefore(std::wstring_view path, size_t& end, wchar_t separator) {
  while (end > 0 && path[end - 1] == separator) --end;
  size_t start = end;
  while (start > 0 && path[start - 1] != separator) --start;
  std::wstring_view element = path.substr(start, end - start);
  end = start;
  return element;
}

// Case-insensitive as NTFS compares names: each UTF-16 unit by its upper case, no locale.
bool SameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() > INT_MAX || b.size() > INT_MAX) return false;
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Wine answers GetFinalPathNameByHandleW for paths longer than MAX_PATH with ERROR_MORE_DATA
// whatever the buffer; its FileNameInfo is the real name too. Windows never gets here: it tells
// the length needed, and its FileNameInfo may hold the short names that a file was opened by.
bool NameFromFileSystem(HANDLE handle, std::wstring& path) {
  std::vector<std::uint64_t> buffer((sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t)) / 8 + 1);
  if (!::GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(),
                                      static_cast<DWORD>(buffer.size() * 8)))
    return false;
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  path.assign(info->FileName, info->FileNameLength / sizeof(wchar_t));
  return true;
}

// The handle's path with links resolved and short names made long; without the volume, which
// needs no drive letter then.
bool FinalPath(HANDLE handle, std::wstring& path) {
  constexpr size_t kLongest = 32768;  // the longest path Win32 has, its NUL included
  path.resize(MAX_PATH);
  for (;;) {
    DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_NONE);
    if (length > 0 && length < path.size()) {
      path.resize(length);
      return true;
    }
    // Too small a buffer: the length needed, NUL included; Wine says ERROR_MORE_DATA instead.
    if (length == 0 && ::GetLastError() != ERROR_MORE_DATA) return false;
    if (path.size() >= kLongest) return NameFromFileSystem(handle, path);
    path.resize(length > path.size() ? length : std::min(path.size() * 2, kLongest));
  }
}

// The name of directory's entry that has the name but for case; nothing when there is none.
text::SystemResult<std::optional<std::wstring>> EntryNamed(const std::string& directory,
                                                           std::wstring_view name) {
  auto folder = File::Open(directory);
  if (!folder) return folder.error();
  auto entries = ReadDirectory(**folder);
  if (!entries) return entries.error();
  for (const DirectoryEntry& entry : *entries) {
    std::wstring own = WideFromUtf8(entry.name);
    if (SameName(own, name)) return std::optional<std::wstring>(std::move(own));
  }
  return std::optional<std::wstring>();
}

}  // namespace

NameComparison CompareNames(std::wstring_view final_path, std::wstring_view opened_by) {
  size_t final_end = final_path.size();
  size_t asked_end = opened_by.size();
  NameComparison result;
  for (bool last = true;; last = false) {
    std::wstring_view asked = ElementBefore(opened_by, asked_end, L'/');
    if (asked.empty()) return result;
    std::wstring_view real = ElementBefore(final_path, final_end, L'\\');
    if (!SameName(asked, real)) {
      result.differing = opened_by.substr(0, asked_end + asked.size());
      return result;
    }
    if (last) result.own = real;
  }
}

text::SystemResult<std::optional<std::string>> OwnName(const File& file, std::string_view root,
                                                       std::string_view opened_by) {
  std::wstring path;
  if (!FinalPath(AsHandle(file.NativeHandle()), path)) return LastWin32Error();
  const std::wstring asked = WideFromUtf8(opened_by);
  NameComparison comparison = CompareNames(path, asked);
  std::wstring own(comparison.own);
  // A link resolves to its target's names. Up to the last name that differs, each must then be
  // an entry of its folder, as a link is and a short name is not.
  std::string directory(root);
  std::wstring entry;
  size_t end = 0;
  for (;;) {
    std::wstring_view rest = comparison.differing.substr(end);
    size_t start = rest.find_first_not_of(L'/');
    if (start == std::wstring_view::npos) break;
    std::wstring_view name = rest.substr(start, rest.find(L'/', start) - start);
    end += start + name.size();
    auto found = EntryNamed(directory, name);
    if (!found) return found.error();
    if (!*found) return std::optional<std::string>();
    entry = std::move(**found);
    directory += '/';
    directory += Utf8FromWide(name);
  }
  if (comparison.own.empty()) own = entry;  // the last name differed: the link's own
  return std::optional<std::string>(Utf8FromWide(own));
}

}  // namespace platform
