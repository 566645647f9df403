#include "app/md5.hpp"

#include <cstring>

#include "platform/crypto.hpp"
#include "text/hex.hpp"

Md5Hex GetMd5Hex(std::string_view s) {
  const platform::Md5Digest digest = platform::Md5(s);
  Md5Hex hex;
  for (size_t i = 0; i < digest.size(); ++i) text::WriteHex(digest[i], &hex[2 * i]);
  return hex;
}

std::string GetMd5String(std::string_view s) { return std::string(View(GetMd5Hex(s))); }
