#include "platform/file_names.hpp"

#include <array>
#include <cstddef>

#include "text/ascii.hpp"

namespace platform {
namespace {

// The digit after COM or LPT that makes a device: 1-9, or a superscript 1, 2 or 3 in UTF-8.
bool IsPortNumber(std::string_view text) {
  if (text.size() == 1) return text[0] >= '1' && text[0] <= '9';
  return text == "\xC2\xB9" || text == "\xC2\xB2" || text == "\xC2\xB3";
}

bool IsDeviceName(std::string_view stem) {
  static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN",    "AUX",
                                                               "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : kDevices)
    if (text::EqualsIgnoreCase(stem, device)) return true;
  if (stem.size() < 4) return false;
  std::string_view prefix = stem.substr(0, 3);
  return (text::EqualsIgnoreCase(prefix, "COM") || text::EqualsIgnoreCase(prefix, "LPT")) &&
         IsPortNumber(stem.substr(3));
}

}  // namespace

bool IsPlainWindowsFileName(std::string_view element) {
  if (element.empty()) return true;
  if (element.find(':') != std::string_view::npos) return false;
  if (element.back() == '.' || element.back() == ' ') return false;
  // A device keeps its meaning whatever follows a dot, and spaces before the dot do not count:
  // "nul.txt" and "nul .txt" are both the null device.
  std::string_view stem = element.substr(0, element.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  return !IsDeviceName(stem);
}

}  // namespace platform

namespace platform {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "\\?\", "\\.\" and the like: device paths, which Win32 already takes (nearly) as they are.
bool IsDevicePath(std::string_view path) {
  return path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
         (path[2] == '?' || path[2] == '.') && IsSeparator(path[3]);
}

// Appends the elements of path to out, each after a backslash; false when normalisation would
// change one of them.
bool AppendElements(std::string& out, std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string_view element = path.substr(start, end - start);
    if (!element.empty()) {
      if (element == "." || element == ".." || element.back() == '.' || element.back() == ' ')
        return false;
      out += '\\';
      out += element;
    }
    start = end + 1;
  }
  return true;
}

// The long form of an absolute path, or nothing when path is not one that can have it.
std::string LongAbsolutePath(std::string_view path) {
  std::string out;
  std::string_view rest;
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == ':' && IsSeparator(path[2])) {
    out.append("\\\\?\\").append(path.substr(0, 2));
    rest = path.substr(2);
  } else if (path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
             !IsSeparator(path[2]) && !IsDevicePath(path)) {
    out = "\\\\?\\UNC";
    rest = path.substr(2);
  } else {
    return {};
  }
  size_t before = out.size();
  if (!AppendElements(out, rest)) return {};
  if (out.size() == before) out += '\\';  // "\\?\C:" alone would be the volume, not its root
  return out;
}

}  // namespace

std::string LongWindowsPath(std::string_view working_directory, std::string_view path) {
  if (IsDevicePath(path)) return std::string(path);
  const bool rooted = !path.empty() && IsSeparator(path[0]);
  const bool drive = path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':';
  if (rooted || drive) {
    std::string out = LongAbsolutePath(path);
    return out.empty() ? std::string(path) : out;
  }
  std::string out = IsDevicePath(working_directory) ? std::string(working_directory)
                                                    : LongAbsolutePath(working_directory);
  while (!out.empty() && IsSeparator(out.back())) out.pop_back();
  size_t before = out.size();
  if (out.empty() || !AppendElements(out, path) || out.size() == before) return std::string(path);
  return out;
}

}  // namespace platform
