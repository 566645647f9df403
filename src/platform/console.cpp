#include "platform/console.hpp"

namespace platform {

std::string JoinConsoleItems(std::initializer_list<std::string_view> items) {
  std::string line;
  size_t size = items.size();
  for (auto item : items) size += item.size();
  line.reserve(size);
  bool first = true;
  for (auto item : items) {
    if (!first) line += ' ';
    line += item;
    first = false;
  }
  line += '\n';
  return line;
}

}  // namespace platform
