#pragma once
#include <array>
#include <string>
#include <string_view>

// The MD5 digest of s as 32 lowercase hexadecimal characters.
std::string GetMd5String(std::string_view s);

// The same characters held in place, for callers that need no string of their own.
using Md5Hex = std::array<char, 32>;
Md5Hex GetMd5Hex(std::string_view s);
inline std::string_view View(const Md5Hex& hex) { return {hex.data(), hex.size()}; }
