#pragma once
// A set of bytes to search for. std::string_view::find_first_of looks each byte of the text up in
// the set with a call of its own; a table makes it one load per byte.
#include <array>
#include <string_view>

namespace http {

class CharSet {
 public:
  constexpr explicit CharSet(std::string_view members) {
    for (char c : members) members_[static_cast<unsigned char>(c)] = true;
  }

  constexpr bool Has(char c) const { return members_[static_cast<unsigned char>(c)]; }

  // The position of the first member at or after from, or npos.
  constexpr size_t FindIn(std::string_view s, size_t from = 0) const {
    for (size_t i = from; i < s.size(); ++i)
      if (Has(s[i])) return i;
    return std::string_view::npos;
  }

 private:
  std::array<bool, 256> members_{};
};

}  // namespace http
