#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace http {

// seconds since 1970-01-01 UTC as an IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHttpDate(std::int64_t seconds);

inline constexpr std::size_t kHttpDateLength = 29;

// The same written into out, for a year from 0 to 9999; false (out untouched) for any other.
bool FormatHttpDate(std::int64_t seconds, std::span<char, kHttpDateLength> out);

// An HTTP date in any of its three forms (IMF-fixdate, RFC 850, asctime), as seconds since
// 1970-01-01 UTC; nothing when the text is not one. The two-digit year of the RFC 850 form is
// read in the century that puts the date at most 50 years after now (the clock, or the given
// seconds since 1970).
std::optional<std::int64_t> ParseHttpDate(std::string_view text);
std::optional<std::int64_t> ParseHttpDate(std::string_view text, std::int64_t now);

}  // namespace http
