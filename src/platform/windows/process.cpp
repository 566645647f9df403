/*
 * Gives callers the path style, the program's first command-line argument and the working
 * directory, with the UTF-16 results of Win32 turned into UTF-8.
 */
#include <windows.h>

#include <shellapi.h>

#include "platform/error_text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/windows/unicode.hpp"

namespace platform {

PathStyle NativePathStyle() { return PathStyle::Windows; }

std::string FirstCommandLineArgument() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr) return {};
  // The text is converted into a string of its own before LocalFree releases the block that holds
  // the arguments.
  std::string first = count > 0 ? Utf8FromWide(arguments[0]) : std::string();
  ::LocalFree(arguments);
  return first;
}

std::optional<std::string> WorkingDirectory(std::string* error_text) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) break;
    // On success the length leaves out the terminator and so is below the buffer size. Otherwise
    // the loop asks again, as the directory may change between two calls.
    if (length < buffer.size()) {
      buffer.resize(length);
      return Utf8FromWide(buffer);
    }
    buffer.resize(length);  // the size needed, terminator included
  }
  if (error_text) *error_text = "getwd: " + ErrorText(LastSystemError());
  return std::nullopt;
}

// Windows raises no signal for a broken pipe: the write fails.
void IgnoreBrokenPipes() {}

}  // namespace platform
