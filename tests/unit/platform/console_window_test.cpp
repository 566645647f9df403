#include "platform/console_window.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

TEST(SelectionModes, QuickEditAndInsertOffAllElseKept) {
  struct Case {
    std::uint32_t mode, off, restoring;
  };
  const Case cases[] = {
      {0x01f7, 0x0197, 0x01f7},  // a new console window's: both on, with the extended flags
      {0x0067, 0x0087, 0x00e7},  // both on, the extended flags not reported
      {0x0187, 0x0187, 0x0187},  // both off already
      {0x0000, 0x0080, 0x0080},
      {0x0207, 0x0287, 0x0287},  // bits of other modes (virtual terminal input) kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(platform::WithoutSelectionModes(c.mode), c.off);
    EXPECT_EQ(platform::RestoringMode(c.mode), c.restoring);
  }
}

#ifdef _WIN32
constexpr DWORD kSelectionModes = platform::kQuickEditMode | platform::kInsertMode;

// A console of the process's own (where the system gives one) with both selection modes on, and
// standard input on it; standard output on it too, or on NUL. Set back as it goes.
class OwnConsole {
 public:
  explicit OwnConsole(bool output_on_console)
      : saved_input_(::GetStdHandle(STD_INPUT_HANDLE)),
        saved_output_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
    ::AllocConsole();
    input_ = Open(L"CONIN$");
    output_ = output_on_console
                  ? Open(L"CONOUT$")
                  : ::CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    usable_ = input_ != INVALID_HANDLE_VALUE && output_ != INVALID_HANDLE_VALUE &&
              ::GetConsoleMode(input_, &mode) &&
              ::SetConsoleMode(input_, mode | kSelectionModes | platform::kExtendedFlags);
    ::SetStdHandle(STD_INPUT_HANDLE, input_);
    ::SetStdHandle(STD_OUTPUT_HANDLE, output_);
  }
  ~OwnConsole() {
    ::SetStdHandle(STD_INPUT_HANDLE, saved_input_);
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved_output_);
    if (input_ != INVALID_HANDLE_VALUE) ::CloseHandle(input_);
    if (output_ != INVALID_HANDLE_VALUE) ::CloseHandle(output_);
  }
  bool usable() const { return usable_; }
  DWORD SelectionModes() const {
    DWORD mode = 0;
    ::GetConsoleMode(input_, &mode);
    return mode & kSelectionModes;
  }

 private:
  static HANDLE Open(const wchar_t* name) {
    return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  }

  HANDLE saved_input_, saved_output_;
  HANDLE input_ = INVALID_HANDLE_VALUE, output_ = INVALID_HANDLE_VALUE;
  bool usable_ = false;
};

TEST(SelectionModesOff, OffInTheConsoleWindowWhileItLivesThenBack) {
  OwnConsole console(true);
  if (!console.usable()) GTEST_SKIP() << "no console here";
  {
    platform::SelectionModesOff off;
    EXPECT_EQ(console.SelectionModes(), 0u);
  }
  EXPECT_EQ(console.SelectionModes(), kSelectionModes);
}

TEST(SelectionModesOff, NothingChangedWhereStandardOutputIsNoConsole) {
  OwnConsole console(false);
  if (!console.usable()) GTEST_SKIP() << "no console here";
  platform::SelectionModesOff off;
  EXPECT_EQ(console.SelectionModes(), kSelectionModes);
}
#endif

}  // namespace
