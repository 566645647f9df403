#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.hpp"

namespace http {

// A name from a directory as a relative URL reference: percent-encoded as a path, with "./"
// before it when a ":" would otherwise read as a scheme.
std::string RelativeReference(std::string_view name);

// The HTML listing of a directory: a "<pre>" line, one link per entry sorted by name in byte
// order (sub-directories with a trailing "/"), and a "</pre>" line.
std::string DirectoryListing(std::vector<platform::DirectoryEntry> entries);

}  // namespace http
