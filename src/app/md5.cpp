#include "app/md5.hpp"

#include <array>
#include <cstring>

#include "platform/crypto.hpp"

namespace {

// The two hexadecimal digits of each byte value.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
  constexpr char kHex[] = "0123456789abcdef";
  std::array<std::array<char, 2>, 256> pairs{};
  for (int i = 0; i < 256; ++i) pairs[i] = {kHex[i >> 4], kHex[i & 15]};
  return pairs;
}();

}  // namespace

std::string GetMd5String(std::string_view s) {
  const platform::Md5Digest digest = platform::Md5(s);
  std::string hex(2 * digest.size(), '\0');
  for (size_t i = 0; i < digest.size(); ++i)
    std::memcpy(&hex[2 * i], kHexPairs[digest[i]].data(), 2);
  return hex;
}
