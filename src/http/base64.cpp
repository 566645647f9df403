#include "http/base64.hpp"

namespace http {

std::string Base64UrlEncode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* put = out.data();
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    *put++ = kAlphabet[group >> 18 & 63];
    *put++ = kAlphabet[group >> 12 & 63];
    *put++ = kAlphabet[group >> 6 & 63];
    *put++ = kAlphabet[group & 63];
  }
  size_t left = bytes.size() - i;
  if (left > 0) {  // the padding is in place already
    std::uint32_t group = bytes[i] << 16 | (left == 2 ? bytes[i + 1] << 8 : 0);
    *put++ = kAlphabet[group >> 18 & 63];
    *put++ = kAlphabet[group >> 12 & 63];
    if (left == 2) *put = kAlphabet[group >> 6 & 63];
  }
  return out;
}

}  // namespace http
