#pragma once
// ASCII case and character classes, as the protocols define them: no locale.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace text {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string AsciiLowered(std::string_view text);

// Equal but for the case of ASCII letters.
constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // most names come in the case they are compared with
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Optional whitespace in HTTP and MIME headers: a space or a tab.
constexpr bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The text without the spaces and tabs around it.
std::string_view TrimSpace(std::string_view text);

namespace ascii_detail {
// Looked up a byte at a time in every header name, so a table rather than a search.
inline constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> chars{};
  for (int c = 0; c < 256; ++c)
    chars[c] =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  return chars;
}();
}  // namespace ascii_detail

// A token character of HTTP (RFC 9110 tchar): printable ASCII but the delimiters.
constexpr bool IsTokenChar(char c) {
  return ascii_detail::kTokenChars[static_cast<unsigned char>(c)];
}

}  // namespace text
