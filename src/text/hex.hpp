#pragma once
// Hexadecimal digits, both ways.
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace text {

inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

constexpr bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a hex digit of either case, or -1.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The two lower-case digits of each byte value.
inline constexpr std::array<std::array<char, 2>, 256> kLowerHexPairs = [] {
  std::array<std::array<char, 2>, 256> pairs{};
  for (int i = 0; i < 256; ++i) pairs[i] = {kLowerHexDigits[i >> 4], kLowerHexDigits[i & 15]};
  return pairs;
}();

// Writes byte as two lower-case digits at out.
inline void WriteHex(unsigned char byte, char* out) {
  std::memcpy(out, kLowerHexPairs[byte].data(), 2);
}

inline void AppendHex(std::string& out, unsigned char byte,
                      std::string_view digits = kLowerHexDigits) {
  out += digits[byte >> 4];
  out += digits[byte & 15];
}

// "%XX", as percent coding writes a byte.
inline void AppendPercentEscape(std::string& out, unsigned char byte) {
  out += '%';
  AppendHex(out, byte, kUpperHexDigits);
}

// Two lower-case digits a byte.
inline std::string LowerHex(std::span<const std::uint8_t> bytes) {
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (std::uint8_t byte : bytes) AppendHex(hex, byte);
  return hex;
}

}  // namespace text
