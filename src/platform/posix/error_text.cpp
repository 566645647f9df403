#include "platform/error_text.hpp"

#include <cerrno>
#include <cstring>

namespace platform {

std::string ErrorText(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    // strerror_r in the C locale gives the US English text whatever the user's locale.
    char buffer[256];
    const char* text = ::strerror_r(error.value(), buffer, sizeof buffer);
    return text;
  }
  return error.message();
}

std::error_code LastSystemError() { return {errno, std::system_category()}; }

}  // namespace platform
