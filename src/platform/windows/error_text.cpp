#include "platform/error_text.hpp"

#include <windows.h>

#include "platform/windows/unicode.hpp"
#include "platform/windows/win32_error.hpp"

namespace platform {
namespace {

std::string SystemMessage(DWORD code, DWORD language) {
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return {};
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.remove_suffix(1);
  std::string message = Utf8FromWide(text);
  ::LocalFree(buffer);
  return message;
}

}  // namespace

std::string ErrorText(const std::error_code& error) {
  // The value of a system error is a Win32 or Winsock code whatever the C++ library's own idea
  // of the system category is.
  if (error.category() != Win32Category() && error.category() != std::system_category())
    return error.message();
  const auto code = static_cast<DWORD>(error.value());
  std::string text = SystemMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (text.empty()) text = SystemMessage(code, 0);
  if (text.empty()) text = "Windows error " + std::to_string(error.value());
  return text;
}

std::error_code LastSystemError() { return LastWin32Error(); }

}  // namespace platform
