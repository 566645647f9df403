#pragma once
// File name extensions to content types: a fixed table with the system's registrations over it.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/mime_registry.hpp"

namespace http {

// Looked up by std::string_view without making a string of the key.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};
using ContentTypeMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

struct ContentTypeTable {
  ContentTypeMap exact;       // keyed as written
  ContentTypeMap lower_case;  // keyed in lower case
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
