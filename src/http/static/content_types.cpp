/*
 * Maps file extensions to Content-Type values. The table starts from a fixed list, over which the
 * platform's well-formed registrations are laid, so a registration replaces a fixed entry with the
 * same spelling. Each entry is stored under its exact spelling and its lower-case form; a lookup
 * tries the exact one first. Lookups return views into the table, which must outlive them.
 */
#include "http/static/content_types.hpp"

#include <algorithm>
#include <array>

#include "text/ascii.hpp"

namespace http {
namespace {

constexpr std::pair<std::string_view, std::string_view> kFixedTypes[] = {
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpg", "image/jpeg"},
    {".js", "application/x-javascript"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".xml", "text/xml; charset=utf-8"},
};

// "type/subtype", optionally with parameters; anything else cannot stand in a header.
bool IsMediaType(std::string_view type) {
  size_t slash = type.find('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  size_t end = type.find(';');
  std::string_view essence = type.substr(0, end);
  // The slash must come before any parameters and have a subtype after it: "text/" and "text;a/b"
  // both fail here.
  if (slash + 1 >= essence.size()) return false;
  for (size_t i = 0; i < essence.size(); ++i)
    if (i != slash && !text::IsTokenChar(essence[i])) return false;
  // Parameters may hold anything but control characters; a CR or LF would break the header line.
  for (unsigned char c : type)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

std::string WithTextCharset(std::string_view type) {
  std::string lower = text::AsciiLowered(type);
  if (lower.rfind("text/", 0) == 0 && lower.find("charset=") == std::string::npos)
    return std::string(type) + "; charset=utf-8";
  return std::string(type);
}

void Add(ContentTypeTable& table, std::string_view extension, std::string type) {
  // Spellings that differ only in case share this entry, and the last one added wins. The copy
  // comes before the move below empties type.
  table.lower_case[text::AsciiLowered(extension)] = type;
  table.exact[std::string(extension)] = std::move(type);
}

}  // namespace

ContentTypeTable BuildContentTypeTable(
    const std::vector<platform::ContentTypeRegistration>& registrations) {
  ContentTypeTable table;
  for (const auto& [extension, type] : kFixedTypes) Add(table, extension, std::string(type));
  for (const auto& registration : registrations) {
    if (registration.extension.size() < 2 || registration.extension[0] != '.') continue;
    if (!IsMediaType(registration.type)) continue;
    Add(table, registration.extension, WithTextCharset(registration.type));
  }
  return table;
}

std::string_view ContentTypeForExtension(const ContentTypeTable& table,
                                         std::string_view extension) {
  if (extension.empty()) return {};
  if (auto it = table.exact.find(extension); it != table.exact.end()) return it->second;
  ContentTypeMap::const_iterator it;
  // Extensions of up to 32 bytes are lowered on the stack, sparing an allocation.
  if (std::array<char, 32> lower; extension.size() <= lower.size()) {
    std::transform(extension.begin(), extension.end(), lower.begin(), text::AsciiLower);
    it = table.lower_case.find(std::string_view(lower.data(), extension.size()));
  } else {
    it = table.lower_case.find(text::AsciiLowered(extension));
  }
  return it != table.lower_case.end() ? std::string_view(it->second) : std::string_view{};
}

// The result keeps its dot: "a/x.tar.gz" gives ".gz", "a.d/x" gives nothing.
std::string_view ExtensionOf(std::string_view path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] == '/') break;
    if (path[i] == '.') return path.substr(i);
  }
  return {};
}

}  // namespace http
