/*
 * Table tests for the names and paths that Windows treats in special ways. IsPlainWindowsFileName
 * and LongWindowsPath work on strings and have no platform guard here, so their tables run on
 * every system; IsPlainFileName follows the system it runs on and is compared with
 * NativePathStyle. The tables state exact results, so a change of rule shows up as a change of a
 * row.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/file_names.hpp"
#include "platform/paths.hpp"

namespace {

// One element of a path, without separators, and whether Windows would take it as an ordinary
// name.
struct NameCase {
  std::string element;
  bool plain;
};

TEST(IsPlainWindowsFileName, RefusesStreamsRewrittenNamesAndDevices) {
  // A device is recognised by what stands before the first dot, with trailing spaces dropped: "nul
  // .js" gives "nul" and is refused, while "nul_" and "x.con" pass. After com or lpt exactly one
  // digit from 1 to 9, or a superscript digit, makes a device, so "com0", "com10" and the cut-off
  // two-byte character in "com\xC2" stay plain.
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
    SCOPED_TRACE("\"" + c.element + "\"");
    EXPECT_EQ(platform::IsPlainWindowsFileName(c.element), c.plain);
  }
}

TEST(IsPlainFileName, FollowsTheRuleOfTheNativeFileSystem) {
  // Names that the Windows rule refuses but that are ordinary file names elsewhere.
  const std::string windows_only[] = {"a:b",     "main.html.", "main.html ", "con",
                                      "nul.txt", "com1",       "CONOUT$"};
  const bool windows = platform::NativePathStyle() == platform::PathStyle::Windows;
  for (const std::string& element : windows_only) {
    SCOPED_TRACE(element);
    // The expectation turns with the platform: refused on Windows, accepted on the others.
    EXPECT_EQ(platform::IsPlainFileName(element), !windows);
  }
  EXPECT_TRUE(platform::IsPlainFileName("site.css"));
  EXPECT_TRUE(platform::IsPlainFileName(""));
}

// The input of LongWindowsPath and its exact result; long_path repeats path where the function has
// to leave it alone.
struct LongPathCase {
  std::string working_directory;
  std::string path;
  std::string long_path;
};

TEST(LongWindowsPath, JoinsAndPrefixesOnlyWhatNormalisationLeavesAlone) {
  const LongPathCase cases[] = {
      // Relative paths under each form of working directory.
      {"C:\\work", "web/main.html", "\\\\?\\C:\\work\\web\\main.html"},
      {"C:\\work\\", "web/css/site.css", "\\\\?\\C:\\work\\web\\css\\site.css"},
      {"C:\\", "web/main.html", "\\\\?\\C:\\web\\main.html"},
      {"d:/work", "web\\x", "\\\\?\\d:\\work\\web\\x"},
      {"\\\\server\\share", "web/main.html", "\\\\?\\UNC\\server\\share\\web\\main.html"},
      {"\\\\server\\share\\dir\\", "web", "\\\\?\\UNC\\server\\share\\dir\\web"},
      {"\\\\?\\C:\\work", "web/main.html", "\\\\?\\C:\\work\\web\\main.html"},
      {"\\\\?\\C:\\", "web", "\\\\?\\C:\\web"},
      {"\\\\?\\UNC\\server\\share\\", "web/a", "\\\\?\\UNC\\server\\share\\web\\a"},
      {"C:\\work", "web//css///site.css", "\\\\?\\C:\\work\\web\\css\\site.css"},
      {"C:\\work", "web/\xE4\xB8\xAD.txt", "\\\\?\\C:\\work\\web\\\xE4\xB8\xAD.txt"},
      // Absolute paths, the working directory aside.
      {"C:\\work", "C://config.ini", "\\\\?\\C:\\config.ini"},
      {"C:\\work", "E:\\a\\b", "\\\\?\\E:\\a\\b"},
      {"C:\\work", "C:/", "\\\\?\\C:\\"},
      {"C:\\work", "//server/share/config.ini", "\\\\?\\UNC\\server\\share\\config.ini"},
      {"C:\\work", "\\\\?\\C:\\x\\a.", "\\\\?\\C:\\x\\a."},
      {"C:\\work", "\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
      // Left to the usual rules: names that normalisation changes, and paths whose meaning
      // depends on more than the working directory.
      {"C:\\work", "web/./main.html", "web/./main.html"},
      {"C:\\work", "web/../main.html", "web/../main.html"},
      {"C:\\work", "web/main.html.", "web/main.html."},
      {"C:\\work", "web/main.html ", "web/main.html "},
      {"C:\\work", "C:/a/../config.ini", "C:/a/../config.ini"},
      {"C:\\work", "\\config.ini", "\\config.ini"},
      {"C:\\work", "C:config.ini", "C:config.ini"},
      {"C:\\work", "", ""},
      {"", "web/main.html", "web/main.html"},
      {"\\\\.\\", "web", "\\\\.\\web"},
      {"work", "web/main.html", "web/main.html"},
  };
  for (const LongPathCase& c : cases) {
    SCOPED_TRACE("\"" + c.working_directory + "\" + \"" + c.path + "\"");
    EXPECT_EQ(platform::LongWindowsPath(c.working_directory, c.path), c.long_path);
  }
}

}  // namespace
