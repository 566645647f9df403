#pragma once
// File name extensions to content types: a fixed table with the system's registrations over it.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/mime_registry.hpp"

namespace http {

struct ContentTypeTable {
  std::unordered_map<std::string, std::string> exact;       // keyed as written
  std::unordered_map<std::string, std::string> lower_case;  // keyed in lower case
};

// The fixed rows with the registrations added over them in order; a text type without a charset
// gets "; charset=utf-8".
ContentTypeTable BuildContentTypeTable(
    const std::vector<platform::ContentTypeRegistration>& registrations);

// The type for an extension with its dot (".css"): looked up as written, then in lower case;
// empty when neither is known.
std::string_view ContentTypeForExtension(const ContentTypeTable& table, std::string_view extension);

// The extension of the last element of a path, with its dot; empty when it has none.
std::string_view ExtensionOf(std::string_view path);

}  // namespace http
