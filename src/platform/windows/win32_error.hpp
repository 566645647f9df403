#pragma once
// Win32 and Winsock error codes as std::error_code values that compare equal to the portable
// std::errc conditions. The C++ library's own system category cannot be relied on for that: in
// MinGW's it holds errno values.
#include <system_error>

namespace platform {

const std::error_category& Win32Category();

// The calling thread's GetLastError() value.
std::error_code LastWin32Error();

}  // namespace platform
