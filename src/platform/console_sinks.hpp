#pragma once
// The writes behind the two console streams (console.hpp), one implementation per platform: each
// writes all of its bytes, or gives up.
#include <string_view>

namespace platform {

void WriteStdoutBytes(std::string_view text) noexcept;
void WriteStderrBytes(std::string_view text) noexcept;

}  // namespace platform
