#include "platform/crypto.hpp"

namespace platform {

bool ConstantTimeEquals(std::string_view expected, std::string_view received) {
  unsigned char difference = expected.size() == received.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    unsigned char theirs = i < received.size() ? static_cast<unsigned char>(received[i]) : 0;
    difference |= static_cast<unsigned char>(expected[i]) ^ theirs;
  }
  return difference == 0;
}

}  // namespace platform
