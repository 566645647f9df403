#include "platform/paths.hpp"

#include <cctype>
#include <vector>

namespace platform {
namespace {

bool IsSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a Windows volume prefix: "C:" or "\\server\share".
size_t VolumePrefixLength(std::string_view path, PathStyle style) {
  if (style != PathStyle::Windows) return 0;
  if (path.size() >= 2 && path[1] == ':' && IsLetter(path[0])) return 2;
  if (path.size() >= 5 && IsSeparator(path[0], style) && IsSeparator(path[1], style) &&
      !IsSeparator(path[2], style) && path[2] != '.') {
    size_t server_end = 2;
    while (server_end < path.size() && !IsSeparator(path[server_end], style)) ++server_end;
    if (server_end + 1 < path.size()) {
      size_t share_end = server_end + 1;
      if (IsSeparator(path[share_end], style)) return 0;
      while (share_end < path.size() && !IsSeparator(path[share_end], style)) ++share_end;
      return share_end;
    }
  }
  return 0;
}

// The volume prefix of path with backslashes, as cleaned paths write it.
std::string VolumeName(std::string_view path, PathStyle style) {
  std::string volume(path.substr(0, VolumePrefixLength(path, style)));
  for (char& c : volume)
    if (c == '/') c = '\\';
  return volume;
}

}  // namespace

std::string CleanPath(std::string_view path, PathStyle style) {
  const char separator = style == PathStyle::Windows ? '\\' : '/';
  size_t volume_length = VolumePrefixLength(path, style);
  std::string volume = VolumeName(path, style);
  std::string_view rest = path.substr(volume_length);
  // A share on its own is already clean: "\\server\share" is a root, not "\\server\share.".
  if (rest.empty() && volume_length > 2) return volume;
  bool rooted = !rest.empty() && IsSeparator(rest[0], style);

  std::vector<std::string_view> elements;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i], style)) ++i;
    size_t start = i;
    while (i < rest.size() && !IsSeparator(rest[i], style)) ++i;
    std::string_view element = rest.substr(start, i - start);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
      }
      continue;
    }
    elements.push_back(element);
  }

  std::string cleaned = volume;
  if (rooted) cleaned += separator;
  for (size_t k = 0; k < elements.size(); ++k) {
    if (k > 0) cleaned += separator;
    cleaned += elements[k];
  }
  if (cleaned == volume && !rooted) cleaned += '.';
  return cleaned;
}

std::string DirectoryOf(std::string_view path, PathStyle style) {
  size_t volume_length = VolumePrefixLength(path, style);
  size_t last = path.size();
  while (last > volume_length && !IsSeparator(path[last - 1], style)) --last;
  std::string volume = VolumeName(path, style);
  std::string directory = CleanPath(path.substr(volume_length, last - volume_length), style);
  // A share without a directory is its own directory; a drive keeps "C:." (its current directory).
  if (directory == "." && volume_length > 2) return volume;
  return volume + directory;
}

bool IsAbsolutePath(std::string_view path, PathStyle style) {
  if (style == PathStyle::Posix) return !path.empty() && path[0] == '/';
  size_t volume_length = VolumePrefixLength(path, style);
  if (volume_length > 2) return true;  // a share is always absolute
  return volume_length == 2 && path.size() > 2 && IsSeparator(path[2], style);
}

std::string AbsolutePath(std::string_view path, std::string_view working_directory,
                         PathStyle style) {
  if (IsAbsolutePath(path, style)) return CleanPath(path, style);
  const char separator = style == PathStyle::Windows ? '\\' : '/';
  size_t volume_length = VolumePrefixLength(path, style);
  if (style == PathStyle::Windows && volume_length == 2) {
    // "C:x" is relative to the current directory of drive C; use the working directory when it
    // is on that drive, else the drive's root.
    std::string rest(path.substr(2));
    if (working_directory.size() >= 2 &&
        std::toupper(static_cast<unsigned char>(working_directory[0])) ==
            std::toupper(static_cast<unsigned char>(path[0])) &&
        working_directory[1] == ':') {
      return CleanPath(std::string(working_directory) + separator + rest, style);
    }
    return CleanPath(std::string(path.substr(0, 2)) + separator + rest, style);
  }
  if (style == PathStyle::Windows && !path.empty() && IsSeparator(path[0], style)) {
    // Rooted without a drive: on the working directory's volume.
    size_t wd_volume = VolumePrefixLength(working_directory, style);
    return CleanPath(std::string(working_directory.substr(0, wd_volume)) + std::string(path),
                     style);
  }
  return CleanPath(std::string(working_directory) + separator + std::string(path), style);
}

}  // namespace platform
