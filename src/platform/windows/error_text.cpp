/*
 * Turns an error code into UTF-8 text for messages. Errors of other categories keep their own
 * message; system ones go through a chain in which an empty string means that the next source is
 * tried: the system's US-English text, its text in another language, the Winsock table here, and
 * last the bare number.
 */
#include "platform/error_text.hpp"

#include <windows.h>
#include <winsock2.h>

#include "platform/windows/unicode.hpp"
#include "platform/windows/win32_error.hpp"

namespace platform {
namespace {

std::string SystemMessage(DWORD code, DWORD language) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence the
  // cast; it must be released with LocalFree. IGNORE_INSERTS leaves marks such as %1 as they are,
  // since no arguments are passed for them.
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return {};
  std::wstring_view text(buffer, length);
  // System messages end in a line break, which would split the line that the text is put into.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.remove_suffix(1);
  // Copied out before LocalFree, as text only points into buffer.
  std::string message = Utf8FromWide(text);
  ::LocalFree(buffer);
  return message;
}

// Windows' own US-English texts for the Winsock errors a merchant meets most, for systems that
// have no message table for them (Wine has none).
std::string_view KnownSocketErrorText(DWORD code) {
  switch (code) {
    case WSAEACCES:
      return "An attempt was made to access a socket in a way forbidden by its access "
             "permissions.";
    case WSAEMFILE:
      return "Too many open sockets.";
    case WSAEADDRINUSE:
      return "Only one usage of each socket address (protocol/network address/port) is normally "
             "permitted.";
    case WSAEADDRNOTAVAIL:
      return "The requested address is not valid in its context.";
    case WSAENETUNREACH:
      return "A socket operation was attempted to an unreachable network.";
    case WSAECONNABORTED:
      return "An established connection was aborted by the software in your host machine.";
    case WSAECONNRESET:
      return "An existing connection was forcibly closed by the remote host.";
    case WSAENOBUFS:
      return "An operation on a socket could not be performed because the system lacked "
             "sufficient buffer space or because a queue was full.";
    case WSAETIMEDOUT:
      return "A connection attempt failed because the connected party did not properly respond "
             "after a period of time, or established connection failed because connected host "
             "has failed to respond.";
    case WSAECONNREFUSED:
      return "No connection could be made because the target machine actively refused it.";
    case WSAEHOSTUNREACH:
      return "A socket operation was attempted to an unreachable host.";
    default:
      return {};
  }
}

}  // namespace

std::string ErrorText(const std::error_code& error) {
  // The value of a system error is a Win32 or Winsock code whatever the C++ library's own idea
  // of the system category is.
  if (error.category() != Win32Category() && error.category() != std::system_category())
    return error.message();
  const auto code = static_cast<DWORD>(error.value());
  std::string text = SystemMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  // Language 0 lets the system choose among the languages it has, for installations without the
  // English texts.
  if (text.empty()) text = SystemMessage(code, 0);
  if (text.empty()) text = KnownSocketErrorText(code);
  // Prints the signed value, though the lookups used it as a DWORD: -1 is looked up as 0xFFFFFFFF
  // but shown as -1.
  if (text.empty()) text = "Windows error " + std::to_string(error.value());
  return text;
}

// Call it right after the failure, before another Windows call replaces the thread's last error.
std::error_code LastSystemError() { return LastWin32Error(); }

}  // namespace platform
