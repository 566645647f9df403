#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

using Md5Digest = std::array<std::uint8_t, 16>;

Md5Digest Md5(std::string_view data);

// Fills out from the cryptographically secure source; false when it cannot deliver all bytes.
bool SecureRandomBytes(std::span<std::uint8_t> out);

}  // namespace platform
