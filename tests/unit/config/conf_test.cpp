/*
 * Checks how Config turns INI text into a flat map of settings, how Read looks them up, and how a
 * file that can't be opened or read ends the process. One table of cases goes through both
 * LoadFile, which writes a real file into a ScratchDirectory, and LoadText, so the two ways in
 * must agree on every case. Config keeps both its map and its current section between loads, and a
 * separate test pins down which of them a second load replaces. The death tests match the text
 * printed at exit against PanicPattern.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "config/Conf.hpp"

namespace {

using Settings = std::map<std::string, std::string>;

// Builds the key under which Config stores a setting: section user and key appid give
// "user=========appid". The expected maps rely on this exact separator.
std::string Key(std::string_view section, std::string_view key) {
  return std::string(section) + "=========" + std::string(key);
}

// A fresh directory under the system's temporary directory, removed with its files at the end.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::random_device random;
    // create_directory returns false when the directory already exists, so the loop draws another
    // number and never adopts a directory that something else made. Other errors throw and end the
    // loop.
    do {
      path_ = std::filesystem::temp_directory_path() /
              ("paydesk-config-test-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    // The overload with an error code reports a failed removal without throwing, which would end
    // the program if it happened in a destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same directory a second time, perhaps while the other object still
  // uses it.
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

  std::string Write(const std::string& name, const std::string& bytes) const {
    std::filesystem::path file = path_ / name;
    // Binary mode keeps line ends as given; in text mode Windows would write "\n" as "\r\n" and
    // spoil the line-end cases. The stream is a temporary, so the file is flushed and closed
    // before its path is returned.
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

// The settings are copied into the result before the locals are destroyed, so the directory can go
// as soon as the function returns.
Settings LoadFile(const std::string& bytes) {
  ScratchDirectory directory;
  Config config;
  config.InitConfig(directory.Write("config.ini", bytes));
  return config.Mymap;
}

Settings LoadText(const std::string& bytes) {
  Config config;
  config.InitConfigFromText(bytes);
  return config.Mymap;
}

struct FileCase {
  const char* name;
  std::string bytes;
  Settings expected;
};

std::string Repeat(char c, size_t count) { return std::string(count, c); }

// Comparing whole maps also catches a setting that should have been ignored. The comment cases
// show that a value is trimmed before a marker is sought and that the marker needs white space
// before it: "abc # note" gives abc, while "abc#note" and a value that starts with # stay whole. A
// header is looked for before a setting, so "name = [x]" opens section x.
TEST(ConfigInitConfig, FileContentsToSettings) {
  // In the long-line cases "k=" and 4094 letters fill 4096 bytes exactly, so whatever follows is
  // parsed as a line of its own: "x=" with 902 letters becomes a second setting, a lone "z" has no
  // = and is dropped. A carriage return that would be byte 4096 is left for the next piece. There
  // "\rm=" and 4093 letters again make 4096 bytes, so "n=c" stands alone; had the return gone with
  // the first piece, the n would have joined the value of m.
  const FileCase cases[] = {
      {"empty file", "", {}},
      {"settings before the first header are ignored",
       "appid=x\n[user]\nappid=y\n",
       {{Key("user", "appid"), "y"}}},
      {"a header naming nothing closes the section until the next header",
       "[user]\nappid=1\n[ ]\nappkey=2\n[x]\nk=v\n",
       {{Key("user", "appid"), "1"}, {Key("x", "k"), "v"}}},
      {"[] is no header",
       "[user]\n[]\nappid=1\n[]=2\n",
       {{Key("user", "appid"), "1"}, {Key("user", "[]"), "2"}}},
      {"a setting on a header line is lost",
       "[user] appid = 1\nappkey = 2\n",
       {{Key("user", "appkey"), "2"}}},
      {"a bracket pair in a value makes a header",
       "[user]\nname = [x]\nk=v\n",
       {{Key("x", "k"), "v"}}},
      {"header runs from the first [ to the last ]",
       "[a]]\nk=v\n[b] [c]\nm=w\n",
       {{Key("a]", "k"), "v"}, {Key("b] [c", "m"), "w"}}},
      {"header name is trimmed, text around the brackets ignored, = allowed",
       "before [ \t a=b \t] after\nk=v\n",
       {{Key("a=b", "k"), "v"}}},
      {"] before [ is no header", "[s]\n]k[=v\n", {{Key("s", "]k["), "v"}}},
      {"hash comments after a value",
       "[user]\nappkey = abc # note\nb = abc#note\nc = #abc\nd = abc\t# tab\n",
       {{Key("user", "appkey"), "abc"},
        {Key("user", "b"), "abc#note"},
        {Key("user", "c"), "#abc"},
        {Key("user", "d"), "abc"}}},
      {"slash comments after a value",
       "[user]\npath = a/b // note\nb = a//b\nappid = // note\nd = x\t//y\ne = x /y\n",
       {{Key("user", "path"), "a/b"},
        {Key("user", "b"), "a//b"},
        {Key("user", "appid"), "// note"},
        {Key("user", "d"), "x"},
        {Key("user", "e"), "x /y"}}},
      {"the earliest marker cuts and the rest is trimmed",
       "[s]\nk = a // b # c\nm = a \t # c\n",
       {{Key("s", "k"), "a"}, {Key("s", "m"), "a"}}},
      {"an empty value is not stored and keeps the earlier one",
       "[user]\nappid = x\nappid =\nappid = \t\nappkey=\n",
       {{Key("user", "appid"), "x"}}},
      {"ideographic and no-break space before # start no comment",
       "[s]\n"
       "a = x\xE3\x80\x80# c\n"
       "b = x\xC2\xA0#c\n"
       "c = x \xE3\x80\x80//c\n",
       {{Key("s", "a"), "x\xE3\x80\x80# c"},
        {Key("s", "b"), "x\xC2\xA0#c"},
        {Key("s", "c"), "x \xE3\x80\x80//c"}}},
      {"Unicode white space is trimmed",
       "\xE3\x80\x80[s]\xE3\x80\x80\n"
       "\xC2\xA0k\xE2\x80\x8A=\xE1\x9A\x80v\xC2\x85\n"
       "\vm\f=\rw\v\n"
       "n = w\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE2\x80\x80\n",
       {{Key("s", "k"), "v"}, {Key("s", "m"), "w"}, {Key("s", "n"), "w"}}},
      {"byte-order marks, invalid and truncated bytes are not white space",
       "[s]\n"
       "k = \xEF\xBB\xBF"
       "v\xEF\xBB\xBF\n"
       "m = \xFFv\xFF\n"
       "t = v\xE3\x80\n"
       "\xEF\xBB\xBFj=1\n",
       {{Key("s", "k"),
         "\xEF\xBB\xBF"
         "v\xEF\xBB\xBF"},
        {Key("s", "m"), "\xFFv\xFF"},
        {Key("s", "t"), "v\xE3\x80"},
        {Key("s", "\xEF\xBB\xBFj"), "1"}}},
      {"keys and values around the first =",
       "[s]\n=value\n \t= v\nmy key = v\na = b = c\n",
       {{Key("s", "my key"), "v"}, {Key("s", "a"), "b = c"}}},
      {"only a leading # makes a comment line, after trimming",
       "[user]\n# [other]\n   #x=1\n; semi=1\n// slash=2\nk=v\n",
       {{Key("user", "; semi"), "1"}, {Key("user", "// slash"), "2"}, {Key("user", "k"), "v"}}},
      {"byte-order mark before a header",
       "\xEF\xBB\xBF[user]\nappid=1\n",
       {{Key("user", "appid"), "1"}}},
      {"byte-order mark before a comment with brackets",
       "\xEF\xBB\xBF# [c]\nk=v\n",
       {{Key("c", "k"), "v"}}},
      {"byte-order mark before a setting",
       "\xEF\xBB\xBF"
       "appid=1\n[user]\n",
       {}},
      {"Unix line ends",
       "[user]\nappid=1\n\nappkey=2\n",
       {{Key("user", "appid"), "1"}, {Key("user", "appkey"), "2"}}},
      {"Windows line ends",
       "[user]\r\nappid=1\r\n\r\nappkey=2\r\n",
       {{Key("user", "appid"), "1"}, {Key("user", "appkey"), "2"}}},
      {"no final line feed",
       "[user]\nappid=1\n\nappkey=2",
       {{Key("user", "appid"), "1"}, {Key("user", "appkey"), "2"}}},
      {"Windows line ends, no final line feed",
       "[user]\r\nappid=1\r\n\r\nappkey=2\r",
       {{Key("user", "appid"), "1"}, {Key("user", "appkey"), "2"}}},
      {"a carriage return alone ends no line",
       "[s]\nk=1\rm=2\nn=a\r\r\n",
       {{Key("s", "k"), "1\rm=2"}, {Key("s", "n"), "a"}}},
      {"same key twice keeps the later value; sections merge",
       "[a]\nx=1\n[b]\ny=2\n[a]\nz=3\nx=4\n",
       {{Key("a", "x"), "4"}, {Key("a", "z"), "3"}, {Key("b", "y"), "2"}}},

      // Lines longer than the 4096-byte read buffer arrive in pieces, counted from the line's
      // start.
      {"a 5000-byte line comes as two pieces",
       "[s]\nk=" + Repeat('a', 4094) + "x=" + Repeat('y', 902) + "\n",
       {{Key("s", "k"), Repeat('a', 4094)}, {Key("s", "x"), Repeat('y', 902)}}},
      {"a 4097-byte line loses its last byte to a second piece",
       "[s]\nk=" + Repeat('a', 4094) + "z\nm=1\n",
       {{Key("s", "k"), Repeat('a', 4094)}, {Key("s", "m"), "1"}}},
      {"a line of exactly 4096 bytes is one piece and an empty line",
       "[s]\nk=" + Repeat('a', 4094) + "\nm=1\nn=" + Repeat('b', 4094) + "\r\no=2",
       {{Key("s", "k"), Repeat('a', 4094)},
        {Key("s", "m"), "1"},
        {Key("s", "n"), Repeat('b', 4094)},
        {Key("s", "o"), "2"}}},
      {"CR LF split by the buffer boundary goes together",
       "[s]\nk=" + Repeat('a', 4093) + "\r\nz=1\r\n",
       {{Key("s", "k"), Repeat('a', 4093)}, {Key("s", "z"), "1"}}},
      {"a piece never ends in a carriage return",
       "[s]\nk=" + Repeat('a', 4093) + "\rm=" + Repeat('b', 4093) + "n=c\n",
       {{Key("s", "k"), Repeat('a', 4093)},
        {Key("s", "m"), Repeat('b', 4093)},
        {Key("s", "n"), "c"}}},
      {"a long last line without a line feed",
       "[s]\nk=" + Repeat('a', 4094) + "m=v",
       {{Key("s", "k"), Repeat('a', 4094)}, {Key("s", "m"), "v"}}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadFile(c.bytes), c.expected);
    // Text in memory must follow the same rules as a file, including the cut after 4096 bytes.
    EXPECT_EQ(LoadText(c.bytes), c.expected);
  }
}

// The second file has no header, yet its setting lands in section s, because strcet survives from
// the first load. The setting a=1 is gone, as each load starts with an empty map.
TEST(ConfigInitConfig, ReplacesSettingsButKeepsTheCurrentSection) {
  ScratchDirectory directory;
  Config config;
  config.InitConfig(directory.Write("first.ini", "[s]\na=1\n"));
  config.InitConfig(directory.Write("second.ini", "k=v\n"));
  EXPECT_EQ(config.Mymap, (Settings{{Key("s", "k"), "v"}}));
  EXPECT_EQ(config.strcet, "s");
}

// Fills the map directly, so only the lookup is tested. Section and key are both case-sensitive,
// and a missing setting gives an empty string, not an error. Since loading never stores an empty
// value, an empty result after a load means the setting is absent.
TEST(ConfigRead, LooksUpBySectionAndKey) {
  Config config;
  config.Mymap = {{Key("user", "appid"), "1"}, {Key("a=b", "c"), "2"}};
  EXPECT_EQ(config.Read("user", "appid"), "1");
  EXPECT_EQ(config.Read("a=b", "c"), "2");
  EXPECT_EQ(config.Read("user", "appkey"), "");
  EXPECT_EQ(config.Read("User", "appid"), "");
  EXPECT_EQ(config.Read("user", "AppId"), "");
  EXPECT_EQ(config.Read("", "appid"), "");
}

// Puts a backslash before each character with a special meaning, so a path matches only itself:
// "missing.ini" becomes "missing\.ini". Windows paths need this for their own backslashes too.
std::string EscapeRegex(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// GoogleTest's simple regular expressions (on Windows) have no bracket expressions; there "."
// does not match a line feed.
#if GTEST_USES_SIMPLE_RE
constexpr std::string_view kInLine = ".";
#else
constexpr std::string_view kInLine = "[^\n]";
#endif

// The message, a blank line, then a trace naming the reader.
std::string PanicPattern(std::string_view operation, const std::string& path) {
  // For "open" and a path p this accepts "panic: open p: " with some message, an empty line, and
  // one line that contains InitConfig. The message is left open because its wording comes from the
  // system. The pattern is anchored at the start only, so more trace lines may follow.
  const std::string in_line(kInLine);
  const std::string message = in_line + "+";
  const std::string trace = in_line + "*InitConfig" + in_line + "*";
  return "^panic: " + std::string(operation) + " " + EscapeRegex(path) + ": " + message + "\n\n" +
         trace + "\n";
}

// The paths are the same in every process: on Windows a death test runs again in a new process.
TEST(ConfigInitConfigDeathTest, MissingFileStopsWithStatus2) {
  // The parent directory must not exist. ScratchDirectory can't create it by chance, since its
  // names end in digits and not in "none".
  const std::string path =
      (std::filesystem::temp_directory_path() / "paydesk-config-test-none" / "missing.ini")
          .string();
  Config config;
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program, and
  // matches the pattern against what the child wrote to standard error.
  EXPECT_EXIT(config.InitConfig(path), ::testing::ExitedWithCode(2), PanicPattern("open", path));
}

TEST(ConfigInitConfigDeathTest, UnreadableFileStopsWithStatus2) {
  // A directory exists, so the failure is expected at reading and not at opening, and the message
  // must name "read".
  const std::string path = std::filesystem::temp_directory_path().string();  // a directory
  Config config;
  EXPECT_EXIT(config.InitConfig(path), ::testing::ExitedWithCode(2), PanicPattern("read", path));
}

}  // namespace
