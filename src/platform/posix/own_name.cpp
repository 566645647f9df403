#include "platform/file.hpp"

namespace platform {

// A name opens the file of that very name here.
text::SystemResult<std::optional<std::string>> OwnName(const File&, std::string_view,
                                                       std::string_view opened_by) {
  while (!opened_by.empty() && opened_by.back() == '/') opened_by.remove_suffix(1);
  size_t slash = opened_by.rfind('/');
  return std::optional<std::string>(slash == std::string_view::npos ? opened_by
                                                                    : opened_by.substr(slash + 1));
}

}  // namespace platform
