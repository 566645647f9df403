#include "http/base64.hpp"

namespace http {

char* Base64UrlEncode(std::span<const std::uint8_t> bytes, char* out) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const std::uint8_t* in = bytes.data();
  const std::uint8_t* const whole_end = in + bytes.size() / 3 * 3;
  for (; in != whole_end; in += 3, out += 4) {  // three bytes make four characters
    const std::uint32_t group = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    out[0] = kAlphabet[group >> 18];
    out[1] = kAlphabet[group >> 12 & 63];
    out[2] = kAlphabet[group >> 6 & 63];
    out[3] = kAlphabet[group & 63];
  }
  switch (bytes.size() % 3) {
    case 1: {
      const std::uint32_t group = std::uint32_t{in[0]} << 16;
      out[0] = kAlphabet[group >> 18];
      out[1] = kAlphabet[group >> 12 & 63];
      out[2] = '=';
      out[3] = '=';
      return out + 4;
    }
    case 2: {
      const std::uint32_t group = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8;
      out[0] = kAlphabet[group >> 18];
      out[1] = kAlphabet[group >> 12 & 63];
      out[2] = kAlphabet[group >> 6 & 63];
      out[3] = '=';
      return out + 4;
    }
  }
  return out;
}

std::string Base64UrlEncode(std::span<const std::uint8_t> bytes) {
  std::string text(Base64EncodedSize(bytes.size()), '\0');
  Base64UrlEncode(bytes, text.data());
  return text;
}

}  // namespace http
