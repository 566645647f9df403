#pragma once
// Header values of the form `type; name=value; name="quoted value"` (Content-Type and
// Content-Disposition).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

using MediaParameters = std::vector<std::pair<std::string, std::string>>;

// The part before the first ";", trimmed and lower-cased.
std::string MediaTypeOf(std::string_view value);
// Whether MediaTypeOf(value) is type (lower case), without making it.
bool MediaTypeIs(std::string_view value, std::string_view type);

// The parameters after the type: names lower-cased, quoted values unquoted. Nothing when a
// parameter is malformed or a name occurs twice.
std::optional<MediaParameters> ParseMediaParameters(std::string_view value);

// The value of the parameter name (lower case) in parameters, or nothing.
std::optional<std::string_view> FindParameter(const MediaParameters& parameters,
                                              std::string_view name);

}  // namespace http
