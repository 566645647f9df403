/*
 * Table tests for path handling that works on the text alone: cleaning, the directory part, the
 * joining to a working directory, and the program's directory. The style and the working directory
 * are arguments, so the Windows and Posix rows both run on any system and need no such files.
 * Results are compared as exact strings, so the kind of separator and a trailing one count.
 * ProgramDirectory differs from the rest in giving forward slashes for Windows too.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/startup.hpp"
#include "platform/paths.hpp"

namespace {

using platform::PathStyle;

// Shared by the CleanPath and DirectoryOf tables. The style decides what separates: in Posix style
// a backslash is part of a name, so "a\b/.." is one folder and back, which is ".".
struct PathCase {
  std::string path;
  PathStyle style;
  std::string expected;
};

TEST(CleanPath, LexicalCleaning) {
  // Empty elements and "." go, and ".." takes away the name before it: "a//b/../c/" becomes "a/c".
  // With no name left to take, ".." is kept in a relative path, so "a/../.." gives "..", but
  // dropped at a root, so "/../x" gives "/x". On Windows the drive or share stands apart and
  // cannot be climbed out of. "C:x\.." ends as "C:.", the current folder of that drive, which is
  // not the same as the root "C:\".
  const PathCase cases[] = {
      {"", PathStyle::Posix, "."},
      {"./", PathStyle::Posix, "."},
      {"/", PathStyle::Posix, "/"},
      {"//x//", PathStyle::Posix, "/x"},
      {"a//b/../c/", PathStyle::Posix, "a/c"},
      {"/../x", PathStyle::Posix, "/x"},
      {"a/../..", PathStyle::Posix, ".."},
      {"../../a/./b/..", PathStyle::Posix, "../../a"},
      {"a\\b/..", PathStyle::Posix, "."},
      {"", PathStyle::Windows, "."},
      {"a/b\\c", PathStyle::Windows, "a\\b\\c"},
      {"\\x\\", PathStyle::Windows, "\\x"},
      {"\\\\\\x", PathStyle::Windows, "\\x"},
      {"C:", PathStyle::Windows, "C:."},
      {"C:\\", PathStyle::Windows, "C:\\"},
      {"C:/", PathStyle::Windows, "C:\\"},
      {"C:\\..", PathStyle::Windows, "C:\\"},
      {"C:\\a\\..\\b", PathStyle::Windows, "C:\\b"},
      {"C:/a/./b/", PathStyle::Windows, "C:\\a\\b"},
      {"C:..\\x", PathStyle::Windows, "C:..\\x"},
      {"C:x\\..", PathStyle::Windows, "C:."},
      {"//server/share/x/../y", PathStyle::Windows, "\\\\server\\share\\y"},
      {"\\\\server\\share", PathStyle::Windows, "\\\\server\\share"},
      {"//server/share", PathStyle::Windows, "\\\\server\\share"},
      {"\\\\server\\share\\", PathStyle::Windows, "\\\\server\\share\\"},
      {"\\\\server\\share\\..\\..", PathStyle::Windows, "\\\\server\\share\\"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::CleanPath(c.path, c.style), c.expected);
  }
}

TEST(DirectoryOf, UpToTheLastSeparatorCleaned) {
  // What follows the last separator is cut off and the rest cleaned: "a//b/../c/paydesk" leaves
  // "a//b/../c/", then "a/c". A path that ends in a separator has an empty last name, so
  // "/usr/local/bin/" keeps "bin". The colon of a drive also ends the directory part, hence "C:."
  // for "C:paydesk.exe". A file right under a share gives the share with its root backslash, while
  // the bare share gets none.
  const PathCase cases[] = {
      {"paydesk", PathStyle::Posix, "."},
      {"", PathStyle::Posix, "."},
      {"/paydesk", PathStyle::Posix, "/"},
      {"./bin/paydesk", PathStyle::Posix, "bin"},
      {"a//b/../c/paydesk", PathStyle::Posix, "a/c"},
      {"/usr/local/bin/", PathStyle::Posix, "/usr/local/bin"},
      {"a\\paydesk", PathStyle::Posix, "."},
      {"paydesk.exe", PathStyle::Windows, "."},
      {"\\paydesk.exe", PathStyle::Windows, "\\"},
      {"C:\\paydesk.exe", PathStyle::Windows, "C:\\"},
      {"C:paydesk.exe", PathStyle::Windows, "C:."},
      {"C:", PathStyle::Windows, "C:."},
      {"C:/tools\\bin/paydesk.exe", PathStyle::Windows, "C:\\tools\\bin"},
      {"..\\x\\paydesk.exe", PathStyle::Windows, "..\\x"},
      {"\\\\server\\share\\dir\\paydesk.exe", PathStyle::Windows, "\\\\server\\share\\dir"},
      {"//server/share/dir/paydesk.exe", PathStyle::Windows, "\\\\server\\share\\dir"},
      {"\\\\server\\share\\paydesk.exe", PathStyle::Windows, "\\\\server\\share\\"},
      {"\\\\server\\share", PathStyle::Windows, "\\\\server\\share"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::DirectoryOf(c.path, c.style), c.expected);
  }
}

// Shared by the AbsolutePath and ProgramDirectory tables; working_directory is absolute and in the
// same style as path.
struct AbsoluteCase {
  std::string path;
  std::string working_directory;
  PathStyle style;
  std::string expected;
};

TEST(AbsolutePath, AgainstTheWorkingDirectory) {
  // A Windows path can lack the drive, the root or both, and takes what it lacks from the working
  // directory. In C:\work\dir, "\x" takes the drive and gives "C:\x", and "C:x" is on the same
  // drive and gives "C:\work\dir\x". "D:x" is on another drive, whose own current folder the
  // arguments do not tell, so it starts at the root: "D:\x". Steps above the root are dropped, as
  // in "../../../x" from /home/u, which gives "/x".
  const AbsoluteCase cases[] = {
      {".", "/home/u", PathStyle::Posix, "/home/u"},
      {"bin", "/home/u", PathStyle::Posix, "/home/u/bin"},
      {"../../../x", "/home/u", PathStyle::Posix, "/x"},
      {"/x/../y", "/home/u", PathStyle::Posix, "/y"},
      {"x", "/", PathStyle::Posix, "/x"},
      {".", "C:\\work\\dir", PathStyle::Windows, "C:\\work\\dir"},
      {"..\\x", "C:\\work\\dir", PathStyle::Windows, "C:\\work\\x"},
      {"D:\\y\\.", "C:\\work\\dir", PathStyle::Windows, "D:\\y"},
      {"C:x", "C:\\work\\dir", PathStyle::Windows, "C:\\work\\dir\\x"},
      {"C:.", "C:\\", PathStyle::Windows, "C:\\"},
      {"D:x", "C:\\work\\dir", PathStyle::Windows, "D:\\x"},
      {"\\x", "C:\\work\\dir", PathStyle::Windows, "C:\\x"},
      {"x", "C:\\", PathStyle::Windows, "C:\\x"},
      {"//server/share/x", "C:\\work\\dir", PathStyle::Windows, "\\\\server\\share\\x"},
      {"x", "\\\\server\\share\\dir", PathStyle::Windows, "\\\\server\\share\\dir\\x"},
      {"\\y", "\\\\server\\share\\dir", PathStyle::Windows, "\\\\server\\share\\y"},
      {"..\\..", "\\\\server\\share\\dir", PathStyle::Windows, "\\\\server\\share\\"},
  };
  for (const AbsoluteCase& c : cases) {
    SCOPED_TRACE(c.path + " in " + c.working_directory);
    EXPECT_EQ(platform::AbsolutePath(c.path, c.working_directory, c.style), c.expected);
  }
}

// Windows needs both a volume and a root. "C:x" has no root and "\x" no volume, so what they name
// still depends on the working directory; a share counts as rooted even without a trailing
// backslash.
TEST(IsAbsolutePath, RootedWithVolumeOnWindows) {
  EXPECT_TRUE(platform::IsAbsolutePath("/x", PathStyle::Posix));
  EXPECT_FALSE(platform::IsAbsolutePath("x/y", PathStyle::Posix));
  EXPECT_FALSE(platform::IsAbsolutePath("\\x", PathStyle::Posix));
  EXPECT_TRUE(platform::IsAbsolutePath("C:\\x", PathStyle::Windows));
  EXPECT_TRUE(platform::IsAbsolutePath("C:/", PathStyle::Windows));
  EXPECT_TRUE(platform::IsAbsolutePath("\\\\server\\share", PathStyle::Windows));
  EXPECT_FALSE(platform::IsAbsolutePath("C:", PathStyle::Windows));
  EXPECT_FALSE(platform::IsAbsolutePath("C:x", PathStyle::Windows));
  EXPECT_FALSE(platform::IsAbsolutePath("\\x", PathStyle::Windows));
  EXPECT_FALSE(platform::IsAbsolutePath("x", PathStyle::Windows));
}

TEST(ProgramDirectory, FromTheFirstArgument) {
  // The first argument is made absolute and loses its last name: "..\x\paydesk.exe" in C:\work\dir
  // gives "C:/work/x". A bare name counts as lying in the working directory. The slash stays at
  // the end where it is the root itself, as in "C:/" and "//server/share/".
  const AbsoluteCase cases[] = {
      {"paydesk", "/home/u", PathStyle::Posix, "/home/u"},
      {"./bin/paydesk", "/home/u", PathStyle::Posix, "/home/u/bin"},
      {"/usr/local/bin/paydesk", "/home/u", PathStyle::Posix, "/usr/local/bin"},
      {"a//b/../c/paydesk", "/home/u", PathStyle::Posix, "/home/u/a/c"},
      {"../paydesk", "/home/u", PathStyle::Posix, "/home"},
      {"/paydesk", "/home/u", PathStyle::Posix, "/"},
      {"paydesk", "/", PathStyle::Posix, "/"},
      {"paydesk.exe", "C:\\work\\dir", PathStyle::Windows, "C:/work/dir"},
      {".\\paydesk.exe", "C:\\work\\dir", PathStyle::Windows, "C:/work/dir"},
      {"C:\\paydesk.exe", "C:\\work\\dir", PathStyle::Windows, "C:/"},
      {"C:\\tools\\paydesk\\paydesk.exe", "C:\\work\\dir", PathStyle::Windows, "C:/tools/paydesk"},
      {"\\\\server\\share\\dir\\paydesk.exe", "C:\\work\\dir", PathStyle::Windows,
       "//server/share/dir"},
      {"\\\\server\\share\\paydesk.exe", "C:\\work\\dir", PathStyle::Windows, "//server/share/"},
      {"C:paydesk.exe", "C:\\work\\dir", PathStyle::Windows, "C:/work/dir"},
      {"D:paydesk.exe", "C:\\work\\dir", PathStyle::Windows, "D:/"},
      {"C:/tools\\bin/paydesk.exe", "C:\\work\\dir", PathStyle::Windows, "C:/tools/bin"},
      {"..\\x\\paydesk.exe", "C:\\work\\dir", PathStyle::Windows, "C:/work/x"},
      {"\\bin\\paydesk.exe", "C:\\work\\dir", PathStyle::Windows, "C:/bin"},
      {"paydesk.exe", "\\\\server\\share\\dir", PathStyle::Windows, "//server/share/dir"},
  };
  for (const AbsoluteCase& c : cases) {
    SCOPED_TRACE(c.path + " in " + c.working_directory);
    EXPECT_EQ(ProgramDirectory(c.path, c.working_directory, c.style), c.expected);
  }
}

}  // namespace
