/*
 * Turns Boost error codes into text: system and generic codes go to the std::error_code overload
 * with their value unchanged, others give their own message.
 */
#include "platform/error_text.hpp"

namespace platform {

std::string ErrorText(const boost::system::error_code& error) {
  if (error.category() == boost::system::system_category())
    return ErrorText(std::error_code(error.value(), std::system_category()));
  if (error.category() == boost::system::generic_category())
    return ErrorText(std::error_code(error.value(), std::generic_category()));
  return error.message();
}

}  // namespace platform
