/*
 * Encodes bytes as padded base64. The pointer overload does the work, whole groups of three first
 * and then the one or two bytes left over; the string overload sizes a buffer and calls it.
 */
#include "text/base64.hpp"

#include <array>
#include <cstring>

namespace text {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The two characters of each twelve bits, so that three bytes take two lookups.
constexpr std::array<std::array<char, 2>, 4096> kPairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (int i = 0; i < 4096; ++i) pairs[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return pairs;
}();

}  // namespace

char* Base64UrlEncode(std::span<const std::uint8_t> bytes, char* out) {
  const std::uint8_t* in = bytes.data();
  // Rounds down to a multiple of three: of seven bytes, six go through the loop.
  const std::uint8_t* const whole_end = in + bytes.size() / 3 * 3;
  for (; in != whole_end; in += 3, out += 4) {  // three bytes make four characters
    // The bytes 4d 61 6e form 0x4d616e; its halves 0x4d6 and 0x16e look up "TW" and "Fu".
    const std::uint32_t group = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    std::memcpy(out, kPairs[group >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[group & 0xfff].data(), 2);
  }
  // Here in points at the first leftover byte. A single 4d gives "TQ==", its last two bits padded
  // with zeros.
  switch (bytes.size() % 3) {
    case 1:
      out[0] = kAlphabet[in[0] >> 2];
      out[1] = kAlphabet[(in[0] & 3) << 4];
      out[2] = '=';
      out[3] = '=';
      return out + 4;
    case 2:
      out[0] = kAlphabet[in[0] >> 2];
      out[1] = kAlphabet[(in[0] & 3) << 4 | in[1] >> 4];
      out[2] = kAlphabet[(in[1] & 15) << 2];
      out[3] = '=';
      return out + 4;
  }
  return out;
}

std::string Base64UrlEncode(std::span<const std::uint8_t> bytes) {
  std::string text(Base64EncodedSize(bytes.size()), '\0');
  Base64UrlEncode(bytes, text.data());
  return text;
}

}  // namespace text
