#pragma once
// The payment request: a fresh order identifier, signed with the merchant's key.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"

// Fills its bytes from a cryptographically secure source; false when it cannot deliver them all.
using RandomSource = bool (*)(std::span<std::uint8_t> out);

// A new order identifier: 32 lowercase hexadecimal characters, or "" when the random source fails.
std::string UniqueId();
std::string UniqueIdFrom(RandomSource random);

// Pay (handlers.hpp) for the given order identifier in place of a fresh one.
void PayForOrder(http::Response& res, const http::Request& req, std::string_view orderid);
