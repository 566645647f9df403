#pragma once
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct ContentTypeRegistration {
  std::string extension;  // with its dot, as the system wrote it: ".css"
  std::string type;       // as the system wrote it: "text/css"
};

// The content types that the operating system registers for file name extensions, in the order
// in which they apply: a later entry for an extension replaces an earlier one.
std::vector<ContentTypeRegistration> RegisteredContentTypes();

}  // namespace platform
