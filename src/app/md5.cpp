#include "app/md5.hpp"

#include "platform/crypto.hpp"

std::string GetMd5String(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  platform::Md5Digest digest = platform::Md5(s);
  std::string hex(32, '0');
  for (size_t i = 0; i < digest.size(); ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 15];
  }
  return hex;
}
