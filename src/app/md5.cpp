#include "app/md5.hpp"

#include <array>
#include <cstring>

#include "platform/crypto.hpp"
#include "text/hex.hpp"

std::string GetMd5String(std::string_view s) {
  const platform::Md5Digest digest = platform::Md5(s);
  std::string hex(2 * digest.size(), '\0');
  for (size_t i = 0; i < digest.size(); ++i) text::WriteHex(digest[i], &hex[2 * i]);
  return hex;
}
