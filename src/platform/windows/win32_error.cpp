/*
 * Puts Win32 and Winsock codes into an error category of their own, so that callers can test them
 * against std::errc. LastWin32Error pairs the thread's last code with the one category object; a
 * comparison with a std::errc value then reaches default_error_condition, which asks
 * PortableCondition for the match.
 */
#include "platform/windows/win32_error.hpp"

#include <windows.h>
#include <winsock2.h>

#include "platform/error_text.hpp"

namespace platform {
namespace {

// The flag tells a code without a match from a mapped one: the empty std::errc returned by default
// has the value 0, which would read as no error.
std::errc PortableCondition(int code, bool& known) {
  known = true;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
      return std::errc::no_such_file_or_directory;
    case ERROR_FILENAME_EXCED_RANGE:
      return std::errc::filename_too_long;
    case ERROR_DIRECTORY:
      return std::errc::not_a_directory;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case WSAEACCES:
      return std::errc::permission_denied;
    case ERROR_INVALID_HANDLE:
      return std::errc::bad_file_descriptor;
    case ERROR_INVALID_PARAMETER:
      return std::errc::invalid_argument;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return std::errc::not_enough_memory;
    case ERROR_TOO_MANY_OPEN_FILES:
    case WSAEMFILE:
      return std::errc::too_many_files_open;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::errc::file_exists;
    case ERROR_DIR_NOT_EMPTY:
      return std::errc::directory_not_empty;
    case ERROR_NOT_SUPPORTED:
      return std::errc::not_supported;
    case WSAEADDRINUSE:
      return std::errc::address_in_use;
    case WSAECONNRESET:
      return std::errc::connection_reset;
    case WSAECONNABORTED:
      return std::errc::connection_aborted;
    case WSAENOBUFS:
      return std::errc::no_buffer_space;
    default:
      known = false;
      return {};
  }
}

class Win32ErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }

  std::string message(int code) const override { return ErrorText(std::error_code(code, *this)); }

  // ERROR_SHARING_VIOLATION, for example, equals std::errc::permission_denied. A code without a
  // match keeps its number and this category, so it equals no std::errc value.
  std::error_condition default_error_condition(int code) const noexcept override {
    bool known = false;
    std::errc condition = PortableCondition(code, known);
    return known ? std::make_error_condition(condition) : std::error_condition(code, *this);
  }
};

}  // namespace

const std::error_category& Win32Category() {
  // Error categories are compared by address, so all codes must refer to this single object; it is
  // built on first use.
  static const Win32ErrorCategory category;
  return category;
}

std::error_code LastWin32Error() { return {static_cast<int>(::GetLastError()), Win32Category()}; }

}  // namespace platform
