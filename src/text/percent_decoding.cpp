#include "text/percent_decoding.hpp"

#include <cstring>

#include "text/byte_scan.hpp"
#include "text/hex.hpp"

namespace text {
namespace {

constexpr ByteClass kPercent{{'%', '%'}};
constexpr ByteClass kPercentOrPlus{{'%', '%'}, {'+', '+'}};

}  // namespace

std::optional<std::size_t> PercentDecodeInto(std::string_view encoded, char* out,
                                             bool plus_is_space) {
  const ByteClass& marks = plus_is_space ? kPercentOrPlus : kPercent;
  std::size_t length = 0;
  for (std::size_t i = 0; i < encoded.size();) {
    // The plain run up to the next mark is copied whole.
    std::size_t mark = FindFirstOf(encoded, marks, i);
    std::size_t end = mark == std::string_view::npos ? encoded.size() : mark;
    if (end > i) std::memcpy(out + length, encoded.data() + i, end - i);
    length += end - i;
    i = end;
    if (mark == std::string_view::npos) break;
    if (encoded[i] == '+') {
      out[length++] = ' ';
      ++i;
      continue;
    }
    if (i + 2 >= encoded.size()) return std::nullopt;
    int high = HexValue(encoded[i + 1]);
    int low = HexValue(encoded[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out[length++] = static_cast<char>(high * 16 + low);
    i += 3;
  }
  return length;
}

}  // namespace text
