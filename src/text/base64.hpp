#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace text {

// The length of the base64 text of size bytes, padding included.
constexpr std::size_t Base64EncodedSize(std::size_t size) { return (size + 2) / 3 * 4; }

// Base64 with the URL- and file-name-safe alphabet ("-" and "_") and "=" padding (RFC 4648 §5).
std::string Base64UrlEncode(std::span<const std::uint8_t> bytes);
// The same text written at out, which has room for Base64EncodedSize(bytes.size()) characters;
// returns its end.
char* Base64UrlEncode(std::span<const std::uint8_t> bytes, char* out);

}  // namespace text
