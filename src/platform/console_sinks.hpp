#pragma once
// The writes behind the two console streams (console.hpp), one implementation per platform: each
// writes all of its bytes, or gives up. A Try write takes the bytes only where that cannot wait
// for whatever reads the console (a regular file, a pipe with room) and tells whether it did.
#include <string_view>

namespace platform {

void WriteStdoutBytes(std::string_view text) noexcept;
void WriteStderrBytes(std::string_view text) noexcept;
bool TryWriteStdoutBytes(std::string_view text) noexcept;
bool TryWriteStderrBytes(std::string_view text) noexcept;

}  // namespace platform
