#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace text {

// Decodes "%XX" escapes (and, with plus_is_space, "+" as a space) of encoded into out, which has
// room for encoded.size() bytes. The decoded length, or nothing for a malformed escape.
std::optional<std::size_t> PercentDecodeInto(std::string_view encoded, char* out,
                                             bool plus_is_space);

}  // namespace text
