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
// With a console of its own (where the system gives one) and standard output on it: the modes are
// off while the object lives and back as they were once it goes.
TEST(SelectionModesOff, ConsoleWindowModesOffThenBack) {
  HANDLE saved_output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE saved_input = ::GetStdHandle(STD_INPUT_HANDLE);
  ::AllocConsole();
  HANDLE output =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE input =
      ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (output == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE ||
      !::GetConsoleMode(input, &mode))
    GTEST_SKIP() << "no console here";
  ::SetStdHandle(STD_OUTPUT_HANDLE, output);
  ::SetStdHandle(STD_INPUT_HANDLE, input);
  const DWORD with_both =
      mode | platform::kQuickEditMode | platform::kInsertMode | platform::kExtendedFlags;
  ASSERT_TRUE(::SetConsoleMode(input, with_both));
  {
    platform::SelectionModesOff off;
    DWORD now = 0;
    ASSERT_TRUE(::GetConsoleMode(input, &now));
    EXPECT_EQ(now & (platform::kQuickEditMode | platform::kInsertMode), 0u);
  }
  DWORD after = 0;
  ASSERT_TRUE(::GetConsoleMode(input, &after));
  EXPECT_EQ(after & (platform::kQuickEditMode | platform::kInsertMode),
            platform::kQuickEditMode | platform::kInsertMode);
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved_output);
  ::SetStdHandle(STD_INPUT_HANDLE, saved_input);
  ::CloseHandle(output);
  ::CloseHandle(input);
}

// Standard output redirected: the console's modes are left alone.
TEST(SelectionModesOff, NothingChangedWhereStandardOutputIsNoConsole) {
  HANDLE saved_output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE saved_input = ::GetStdHandle(STD_INPUT_HANDLE);
  ::AllocConsole();
  HANDLE input =
      ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &mode))
    GTEST_SKIP() << "no console here";
  HANDLE file = ::CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ::SetStdHandle(STD_OUTPUT_HANDLE, file);
  ::SetStdHandle(STD_INPUT_HANDLE, input);
  const DWORD with_both =
      mode | platform::kQuickEditMode | platform::kInsertMode | platform::kExtendedFlags;
  ASSERT_TRUE(::SetConsoleMode(input, with_both));
  {
    platform::SelectionModesOff off;
    DWORD now = 0;
    ASSERT_TRUE(::GetConsoleMode(input, &now));
    EXPECT_EQ(now & (platform::kQuickEditMode | platform::kInsertMode),
              platform::kQuickEditMode | platform::kInsertMode);
  }
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved_output);
  ::SetStdHandle(STD_INPUT_HANDLE, saved_input);
  ::CloseHandle(file);
  ::CloseHandle(input);
}
#endif

}  // namespace
