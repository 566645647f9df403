#pragma once
// UTF-8 texts of the program and the UTF-16 texts of the Win32 API.
#include <string>
#include <string_view>

namespace platform {

// Invalid UTF-8 becomes U+FFFD.
std::wstring WideFromUtf8(std::string_view text);

std::string Utf8FromWide(std::wstring_view text);

}  // namespace platform
