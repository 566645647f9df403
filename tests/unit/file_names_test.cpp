/*
 * Checks which path elements count as plain file names. The first test runs the Windows rule on
 * every platform, since IsPlainWindowsFileName works on the text alone. The second checks that
 * IsPlainFileName applies that rule only where the native path style is Windows.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/file_names.hpp"
#include "platform/paths.hpp"

namespace {

struct NameCase {
  std::string element;
  bool plain;
};

// The device check looks at the stem before the first dot, with its trailing spaces removed: "nul
// .js" gives "nul" and is refused, while "x.con" gives "x" and passes. After COM or LPT exactly
// one port digit may follow, so "com1" is a device but "com0" and "com10" are not. The empty
// element counts as plain.
TEST(IsPlainWindowsFileName, RefusesStreamsRewrittenNamesAndDevices) {
  const NameCase cases[] = {
      // Ordinary names, some close to a refused one.
      {"", true},
      {"site.css", true},
      {"main.html", true},
      {".hidden", true},
      {"a b.txt", true},
      {" leading", true},
      {"a.b.c", true},
      {"\xE4\xB8\xAD.txt", true},
      {"console", true},
      {"contact.html", true},
      {"nul_", true},
      {"auxiliary.js", true},
      {"com", true},
      {"com0", true},
      {"com10", true},
      {"lpt", true},
      {"lpt0.txt", true},
      {"comx", true},
      {"com\xC2\xB4", true},  // an acute accent, not a superscript
      {"com\xC2", true},
      {"conin", true},
      {"conin$x", true},
      {"conout", true},
      {"xcon", true},
      {"x.con", true},
      {"prn_a.txt", true},
      {"$DATA", true},
      // Streams and stream types.
      {"a.txt:secret", false},
      {"main.html::$DATA", false},
      {"dir:$I30:$INDEX_ALLOCATION", false},
      {":", false},
      {"a:", false},
      {"C:", false},
      // Names that Win32 rewrites: trailing dots and spaces go.
      {"main.html.", false},
      {"main.html ", false},
      {"main.html. . ", false},
      {"sub.", false},
      {".", false},
      {"..", false},
      {"...", false},
      {" ", false},
      // Devices, any case, alone or before an extension, spaces before the dot ignored.
      {"CON", false},
      {"con", false},
      {"Con.txt", false},
      {"con.tar.gz", false},
      {"con .txt", false},
      {"PRN", false},
      {"prn.html", false},
      {"AUX", false},
      {"aux.css", false},
      {"NUL", false},
      {"nul.js", false},
      {"nul  .js", false},
      {"COM1", false},
      {"com5.png", false},
      {"Com9", false},
      {"LPT1", false},
      {"lpt9.txt", false},
      {"com\xC2\xB9", false},
      {"COM\xC2\xB2.txt", false},
      {"lpt\xC2\xB3", false},
      {"LPT\xC2\xB9.css", false},
      {"CONIN$", false},
      {"conin$.txt", false},
      {"CONOUT$", false},
      {"conout$.log", false},
  };
  for (const NameCase& c : cases) {
    // The quotes make trailing spaces visible in the trace.
    SCOPED_TRACE("\"" + c.element + "\"");
    EXPECT_EQ(platform::IsPlainWindowsFileName(c.element), c.plain);
  }
}

// Each listed name breaks the Windows rule in one way, so the expected answer is simply the
// opposite of being on Windows. The two names checked last are plain on both kinds of system.
TEST(IsPlainFileName, FollowsTheRuleOfTheNativeFileSystem) {
  const std::string windows_only[] = {"a:b",     "main.html.", "main.html ", "con",
                                      "nul.txt", "com1",       "CONOUT$"};
  const bool windows = platform::NativePathStyle() == platform::PathStyle::Windows;
  for (const std::string& element : windows_only) {
    SCOPED_TRACE(element);
    EXPECT_EQ(platform::IsPlainFileName(element), !windows);
  }
  EXPECT_TRUE(platform::IsPlainFileName("site.css"));
  EXPECT_TRUE(platform::IsPlainFileName(""));
}

}  // namespace
