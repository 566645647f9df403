/*
 * Checks the byte-level text helpers: ASCII case folding, token characters and trimming, hex
 * digits, percent decoding and UTF-8 encoding. Tables hold chosen edge cases, while loops over the
 * 256 byte values compare a classifier with a plain search in a string of the accepted characters.
 * The percent tests go through a local wrapper that turns the buffer-writing decoder into an
 * optional string, so failure and empty output stay distinct.
 */
#include "text/ascii.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "text/hex.hpp"
#include "text/percent_decoding.hpp"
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
  // The counter is an int because a char could not reach 256 and the loop would not end.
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
    // The expected value is the digit's position after lowering: 'F' becomes 'f', found at 15, and
    // a byte that is not found must give -1.
    const std::size_t at = text::kLowerHexDigits.find(text::AsciiLower(digit));
    const int expected = at == std::string_view::npos ? -1 : static_cast<int>(at);
    EXPECT_EQ(text::HexValue(digit), expected) << c;
    EXPECT_EQ(text::IsHexDigit(digit), expected != -1) << c;
  }
  // Three writers append to one string, which pins their letter case and the leading zero: "a5",
  // then "%0F", then "fe".
  std::string out;
  text::AppendHex(out, 0xa5);
  text::AppendPercentEscape(out, 0x0f);
  char pair[2];
  text::WriteHex(0xfe, pair);
  // The array holds two digits and no terminator, so the length must be passed.
  out.append(pair, 2);
  EXPECT_EQ(out, "a5%0Ffe");
  const std::uint8_t bytes[] = {0x00, 0x7f, 0x80, 0xff};
  EXPECT_EQ(text::LowerHex(bytes), "007f80ff");
}

std::optional<std::string> PercentDecoded(std::string_view encoded, bool plus_is_space) {
  // Decoding never lengthens the text, since an escape turns three bytes into one, so a buffer of
  // the encoded size is enough.
  std::string out(encoded.size(), '\0');
  auto length = text::PercentDecodeInto(encoded, out.data(), plus_is_space);
  if (!length) return std::nullopt;
  out.resize(*length);
  return out;
}

TEST(PercentDecoding, EscapesPlusAndMalformedEscapes) {
  struct Case {
    std::string_view encoded;
    std::optional<std::string> with_plus;     // "+" as a space
    std::optional<std::string> without_plus;  // "+" as itself
  };
  // An escaped plus stays a plus in both modes, and one bad escape fails the whole text even after
  // good ones. The strings with "\0" need their explicit length, or they would end at the NUL.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"a+b", "a b", "a+b"},
      {"%41%e4%B8%ad+", "A\xe4\xb8\xad ", "A\xe4\xb8\xad+"},
      {"%00%ff", std::string("\0\xff", 2), std::string("\0\xff", 2)},
      {"%2B+%2b", "+ +", "+++"},
      {"%", std::nullopt, std::nullopt},
      {"a%4", std::nullopt, std::nullopt},
      {"%4g", std::nullopt, std::nullopt},
      {"%%41", std::nullopt, std::nullopt},
      {"ok%41then%zz", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentDecoded(c.encoded, true), c.with_plus) << c.encoded;
    EXPECT_EQ(PercentDecoded(c.encoded, false), c.without_plus) << c.encoded;
  }
  // Plain runs are copied whole: an escape or a plus wherever it falls, the text's end included.
  for (std::size_t run = 0; run <= 40; ++run) {
    const std::string a(run, 'a');
    EXPECT_EQ(PercentDecoded(a + "%41" + a + "+", true), a + "A" + a + " ") << run;
    // The cut escape "%4" must be refused after a run of any tested length, not read past the end.
    EXPECT_EQ(PercentDecoded(a + "+" + a + "%4", false), std::nullopt) << run;
    EXPECT_EQ(PercentDecoded("+" + a + "%7e", false), "+" + a + "~") << run;
  }
}

TEST(Utf8, AppendsEachLengthAndReplacesWhatIsNoCodePoint) {
  struct Case {
    char32_t r;
    std::string_view utf8;
  };
  // Values sit on both sides of each length change, such as 0x7ff with two bytes and 0x800 with
  // three. Surrogates and values above 0x10ffff become U+FFFD.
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
    // Replaced values are left out, so this checks that the length read back matches what was
    // written for real code points.
    if (c.r <= 0x10ffff && (c.r < 0xd800 || c.r > 0xdfff)) {
      EXPECT_EQ(text::Utf8SequenceLength(out), out.size());
    }
  }
  // Zero means no whole sequence at the start: empty text, a lone continuation byte, a three-byte
  // sequence cut after two.
  EXPECT_EQ(text::Utf8SequenceLength(""), 0u);
  EXPECT_EQ(text::Utf8SequenceLength("\x80"), 0u);
  EXPECT_EQ(text::Utf8SequenceLength("\xe5\x95"), 0u);
}

}  // namespace
