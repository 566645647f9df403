#include "platform/file_names.hpp"

#include <array>
#include <cstddef>

namespace platform {
namespace {

bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// The digit after COM or LPT that makes a device: 1-9, or a superscript 1, 2 or 3 in UTF-8.
bool IsPortNumber(std::string_view text) {
  if (text.size() == 1) return text[0] >= '1' && text[0] <= '9';
  return text == "\xC2\xB9" || text == "\xC2\xB2" || text == "\xC2\xB3";
}

bool IsDeviceName(std::string_view stem) {
  static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN",    "AUX",
                                                               "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : kDevices)
    if (EqualsIgnoringAsciiCase(stem, device)) return true;
  if (stem.size() < 4) return false;
  std::string_view prefix = stem.substr(0, 3);
  return (EqualsIgnoringAsciiCase(prefix, "COM") || EqualsIgnoringAsciiCase(prefix, "LPT")) &&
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
