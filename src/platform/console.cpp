/*
 * Builds the text of one console line in two steps: the size is computed first, so that the
 * joining can write through a bare pointer.
 */
#include "platform/console.hpp"

#include <cstring>

namespace platform {

std::size_t ConsoleLineSize(std::initializer_list<std::string_view> items) {
  // n items need n - 1 spaces and one line feed, so n bytes; an empty list still needs 1. "ab" and
  // "c" take 2 + 3 = 5.
  std::size_t size = items.size() == 0 ? 1 : items.size();  // the spaces and the line feed
  for (auto item : items) size += item.size();
  return size;
}

char* JoinConsoleItems(std::initializer_list<std::string_view> items, char* out) {
  bool first = true;
  for (auto item : items) {
    if (!first) *out++ = ' ';
    // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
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

}  // namespace platform
