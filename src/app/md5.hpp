#pragma once
#include <string>
#include <string_view>

// The MD5 digest of s as 32 lowercase hexadecimal characters.
std::string GetMd5String(std::string_view s);
