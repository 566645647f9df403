#include "platform/crypto.hpp"

#include <algorithm>

namespace platform {

bool ConstantTimeEquals(std::string_view expected, std::string_view received) {
  unsigned char difference = expected.size() == received.size() ? 0 : 1;
  // Every byte of expected is looked at: those beyond received against zero.
  const size_t common = std::min(expected.size(), received.size());
  for (size_t i = 0; i < common; ++i)
    difference |= static_cast<unsigned char>(expected[i] ^ received[i]);
  for (size_t i = common; i < expected.size(); ++i)
    difference |= static_cast<unsigned char>(expected[i]);
  return difference == 0;
}

}  // namespace platform
