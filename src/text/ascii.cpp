/*
 * Lower-cases ASCII letters in a copy, and trims by narrowing the view, so the result still points
 * into the caller's text.
 */
#include "text/ascii.hpp"

namespace text {

std::string AsciiLowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace text
