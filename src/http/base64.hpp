#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace http {

// Base64 with the URL- and file-name-safe alphabet ("-" and "_") and "=" padding (RFC 4648 §5).
std::string Base64UrlEncode(std::span<const std::uint8_t> bytes);

}  // namespace http
