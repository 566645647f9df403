#pragma once
// A strict reader for the one JSON shape the sandbox takes: an object whose members are all
// strings, such as {"appid":"a","money":"0.01"}.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sandbox {

// The members of a JSON object (RFC 8259) whose values are all strings, decoded to UTF-8.
// Nothing, with error set, for anything else: other value types, duplicate names, invalid
// UTF-8, lone surrogate escapes, text after the object.
std::optional<std::map<std::string, std::string>> ParseFlatJsonObject(std::string_view text,
                                                                      std::string& error);

}  // namespace sandbox
