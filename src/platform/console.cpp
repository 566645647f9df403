#include "platform/console.hpp"

#include <cstring>
#include <string>

#include "text/hex.hpp"

namespace platform {

std::size_t ConsoleLineSize(std::initializer_list<std::string_view> items) {
  std::size_t size = items.size() == 0 ? 1 : items.size();  // the spaces and the line feed
  for (auto item : items) size += item.size();
  return size;
}

char* JoinConsoleItems(std::initializer_list<std::string_view> items, char* out) {
  bool first = true;
  for (auto item : items) {
    if (!first) *out++ = ' ';
    if (!item.empty()) std::memcpy(out, item.data(), item.size());
    out += item.size();
    first = false;
  }
  *out++ = '\n';
  return out;
}

std::string JoinConsoleItems(std::initializer_list<std::string_view> items) {
  std::string line(ConsoleLineSize(items), '\0');
  JoinConsoleItems(items, line.data());
  return line;
}

std::string VisibleControlBytes(std::string_view text) {
  std::string visible;
  visible.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      visible += c;
    } else if (c == '\n') {
      visible += "\\n";
    } else if (c == '\r') {
      visible += "\\r";
    } else if (c == '\t') {
      visible += "\\t";
    } else {
      visible += "\\x";
      text::AppendHex(visible, byte);
    }
  }
  return visible;
}

}  // namespace platform
