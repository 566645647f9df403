#include "text/percent_decoding.hpp"

#include "text/hex.hpp"

namespace text {

std::optional<std::size_t> PercentDecodeInto(std::string_view encoded, char* out,
                                             bool plus_is_space) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '+' && plus_is_space) {
      out[length++] = ' ';
    } else if (c == '%') {
      if (i + 2 >= encoded.size()) return std::nullopt;
      int high = HexValue(encoded[i + 1]);
      int low = HexValue(encoded[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out[length++] = static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out[length++] = c;
    }
  }
  return length;
}

}  // namespace text
