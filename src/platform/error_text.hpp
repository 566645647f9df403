#pragma once
#include <string>
#include <system_error>

#include <boost/system/error_code.hpp>

namespace platform {

// The operating system's text for an error, in US English where the system has it.
std::string ErrorText(const std::error_code& error);
std::string ErrorText(const boost::system::error_code& error);

// The error of the last failed system call (errno / GetLastError).
std::error_code LastSystemError();

}  // namespace platform
