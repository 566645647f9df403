#pragma once
// A strict reader for the one JSON shape the sandbox takes: an object whose members are all
// strings, such as {"appid":"a","money":"0.01"}.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "text/result.hpp"

namespace sandbox {

// The members of a JSON object (RFC 8259) whose values are all strings, decoded to UTF-8.
// A failure for anything else: other value types, duplicate names, invalid UTF-8, lone
// surrogate escapes, text after the object.
text::Result<std::map<std::string, std::string>> ParseFlatJsonObject(std::string_view text);

}  // namespace sandbox
