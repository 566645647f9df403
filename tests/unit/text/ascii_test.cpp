#include "text/ascii.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace {

TEST(Ascii, EqualsIgnoreCaseFoldsLettersOnly) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"Content-Length", "content-length", true},
      {"HOST", "host", true},
      {"", "", true},
      {"host", "hos", false},
      {"@[\\]^", "`{|}~", false},       // 32 apart, but not letters
      {"\xc3\x89", "\xc3\xa9", false},  // É and é: ASCII only
      {"k\xe2\x84\xaa", "kk", false},   // the Kelvin sign is no K
  };
  for (const Case& c : cases) EXPECT_EQ(text::EqualsIgnoreCase(c.a, c.b), c.equal) << c.a;
  EXPECT_EQ(text::AsciiLowered("MiXeD-Case 123 \xc3\x89"), "mixed-case 123 \xc3\x89");
}

TEST(Ascii, TokenCharsAndSpace) {
  const std::string_view tchar =
      "!#$%&'*+-.^_`|~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (int c = 0; c < 256; ++c)
    EXPECT_EQ(text::IsTokenChar(static_cast<char>(c)),
              tchar.find(static_cast<char>(c)) != tchar.npos)
        << c;
  EXPECT_EQ(text::TrimSpace(" \t a b\t "), "a b");
  EXPECT_EQ(text::TrimSpace("\r\na\n"), "\r\na\n");  // line ends are not spaces here
  EXPECT_EQ(text::TrimSpace(" \t"), "");
}

TEST(Hex, DigitsBothWays) {
  for (int c = 0; c < 256; ++c) {
    const char digit = static_cast<char>(c);
    const std::size_t at = text::kLowerHexDigits.find(text::AsciiLower(digit));
    const int expected = at == std::string_view::npos ? -1 : static_cast<int>(at);
    EXPECT_EQ(text::HexValue(digit), expected) << c;
    EXPECT_EQ(text::IsHexDigit(digit), expected != -1) << c;
  }
  std::string out;
  text::AppendHex(out, 0xa5);
  text::AppendPercentEscape(out, 0x0f);
  char pair[2];
  text::WriteHex(0xfe, pair);
  out.append(pair, 2);
  EXPECT_EQ(out, "a5%0Ffe");
  const std::uint8_t bytes[] = {0x00, 0x7f, 0x80, 0xff};
  EXPECT_EQ(text::LowerHex(bytes), "007f80ff");
}

TEST(Utf8, AppendsEachLengthAndReplacesWhatIsNoCodePoint) {
  struct Case {
    char32_t r;
    std::string_view utf8;
  };
  const std::vector<Case> cases = {
      {U'A', "A"},
      {0x7f, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7ff, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xffff, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10ffff, "\xf4\x8f\xbf\xbf"},
      {0xd800, "\xef\xbf\xbd"},
      {0xdfff, "\xef\xbf\xbd"},
      {0x110000, "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    std::string out;
    text::AppendUtf8(out, c.r);
    EXPECT_EQ(out, c.utf8) << std::hex << static_cast<unsigned>(c.r);
    if (c.r <= 0x10ffff && (c.r < 0xd800 || c.r > 0xdfff)) {
      EXPECT_EQ(text::Utf8SequenceLength(out), out.size());
    }
  }
  EXPECT_EQ(text::Utf8SequenceLength(""), 0u);
  EXPECT_EQ(text::Utf8SequenceLength("\x80"), 0u);
  EXPECT_EQ(text::Utf8SequenceLength("\xe5\x95"), 0u);
}

}  // namespace
