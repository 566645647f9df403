#include "platform/console_sinks.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/unicode.hpp"

namespace platform {
namespace {

// A console window gets Unicode text, so that the Chinese lines show whatever its code page;
// a pipe or file gets the UTF-8 bytes unchanged.
void WriteText(DWORD which, std::string_view text) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    std::wstring wide = WideFromUtf8(text);
    std::wstring_view left = wide;
    while (!left.empty()) {
      DWORD written = 0;
      if (!::WriteConsoleW(handle, left.data(), static_cast<DWORD>(left.size()), &written,
                           nullptr) ||
          written == 0)
        return;
      left.remove_prefix(written);
    }
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    DWORD chunk = text.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(text.size());
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

// Only a file on disk never waits for a reader; a console window may hold a selection, a pipe
// may be full, and neither can be asked not to wait, so both are left to the writer.
bool TryWriteText(DWORD which, std::string_view text) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      ::GetFileType(handle) != FILE_TYPE_DISK)
    return false;
  WriteText(which, text);
  return true;
}

}  // namespace

// An allocation failure for a console line ends the process.
bool TryWriteStdoutBytes(std::string_view text) noexcept {
  return TryWriteText(STD_OUTPUT_HANDLE, text);
}
bool TryWriteStderrBytes(std::string_view text) noexcept {
  return TryWriteText(STD_ERROR_HANDLE, text);
}
void WriteStdoutBytes(std::string_view text) noexcept { WriteText(STD_OUTPUT_HANDLE, text); }
void WriteStderrBytes(std::string_view text) noexcept { WriteText(STD_ERROR_HANDLE, text); }

}  // namespace platform
