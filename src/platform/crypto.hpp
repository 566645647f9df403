#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

using Md5Digest = std::array<std::uint8_t, 16>;

Md5Digest Md5(std::string_view data);

// Compares in time that depends only on the length of expected, so that a forger learns nothing
// from how long a wrong signature took to reject.
bool ConstantTimeEquals(std::string_view expected, std::string_view received);

// Fills out from the cryptographically secure source; false when it cannot deliver all bytes.
bool SecureRandomBytes(std::span<std::uint8_t> out);

}  // namespace platform
