#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/byte_scan.hpp"

namespace {

using text::ByteClass;
constexpr auto npos = std::string_view::npos;

constexpr ByteClass kControls{{0x00, 0x1f}, {0x7f, 0x7f}};
constexpr ByteClass kMarks{{'&', '&'}, {'=', '='}, {'%', '%'}};
constexpr ByteClass kHighOrQuote{{0x80, 0xff}, {'"', '"'}};
// Controls only: looked for first as the hull, 0x00 to 0x1a, which holds line ends.
constexpr ByteClass kBinary{{0x00, 0x08}, {0x0b, 0x0b}, {0x0e, 0x1a}};
static_assert(kBinary.Rare() && !kControls.Rare() && !kMarks.Rare());

// Every path of the scan: the sixteen-byte blocks, the block that ends the text (overlapping
// what was looked at already), and texts too short for a block.
std::vector<std::size_t> EachPath(std::string_view text, const ByteClass& bytes, std::size_t from) {
  std::vector<std::size_t> found = {text::scan_detail::FindPlain(text, bytes, from),
                                    text::FindFirstOf(text, bytes, from)};
#if PAYDESK_SSE2
  found.push_back(text::scan_detail::FindSse2(text, bytes, from));
#endif
  return found;
}

TEST(ByteScan, FindsTheFirstMemberOnEveryPath) {
  const std::string block(16, 'a');
  struct Case {
    const ByteClass& bytes;
    std::string text;
    std::size_t from;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {kControls, "", 0, npos},
      {kControls, "plain", 0, npos},
      {kControls, "tab\there", 0, 3},
      {kControls, std::string("nul\0", 4), 0, 3},
      {kControls, "del\x7f", 0, 3},
      {kControls, "space and ~ are not controls", 0, npos},
      {kControls, block + "\n", 0, 16},                  // in the block that ends the text
      {kControls, "\n" + block, 1, npos},                // before from
      {kControls, "\n" + block + "\n", 1, 17},           // before from, then in the end block
      {kControls, block + block + "\r", 0, 32},          // two whole blocks, then the end
      {kControls, block + "\x1f" + block, 0, 16},        // in the second block
      {kControls, block + "\x20\x7e\x80\xff", 0, npos},  // the edges of the range
      {kControls, block + "\x1f" + block, 17, npos},     // the end block overlaps from
      {kControls, block, 16, npos},                      // from at the end
      {kControls, block, 40, npos},                      // from past the end
      {kMarks, "name=value&b=%41", 0, 4},
      {kMarks, "name=value&b=%41", 5, 10},
      {kMarks, "name=value&b=%41", 13, 13},
      {kMarks, std::string(31, 'x') + "%", 0, 31},
      {kMarks, "semicolon; plus+ are not marks here", 0, npos},
      {kHighOrQuote, "ascii only, no quote", 0, npos},
      {kHighOrQuote, block + "商", 0, 16},
      {kHighOrQuote, block + "\x7f\x7f\"", 0, 18},
      {kHighOrQuote, "\xff", 0, 0},
      {kBinary, block + "\n\r\t\x0c" + block, 0, npos},  // in the hull, not in the class
      {kBinary, "line\nline\r\n" + block + "\x1a", 0, 27},
      {kBinary, block + "\n\x0b", 0, 17},
      {kBinary, "\x1b\x1f\x09 " + block, 0, npos},
  };
  for (const Case& c : cases)
    for (std::size_t found : EachPath(c.text, c.bytes, c.from))
      EXPECT_EQ(found, c.expected) << "in \"" << c.text << "\" from " << c.from;
}

TEST(ByteScan, FindsAMemberAtEachPositionOfEachLength) {
  for (std::size_t size = 1; size <= 48; ++size)
    for (std::size_t at = 0; at < size; ++at) {
      std::string text(size, 'a');
      text[at] = '\x01';
      for (std::size_t from : {std::size_t{0}, at, at + 1})
        for (std::size_t found : EachPath(text, kControls, from))
          EXPECT_EQ(found, from <= at ? at : npos) << size << " bytes, at " << at;
    }
}

// ForEachOf visits every member in order, however many share a block, on every path.
TEST(ByteScan, VisitsEveryMemberInOrder) {
  auto visited = [](std::string_view text, const ByteClass& bytes, bool plain) {
    std::vector<std::size_t> found;
    auto add = [&](std::size_t at) { found.push_back(at); };
    if (plain)
      text::scan_detail::ForEachPlain(text, bytes, add);
    else
      text::ForEachOf(text, bytes, add);
    return found;
  };
  for (std::size_t size = 0; size <= 48; ++size)
    for (std::size_t step = 1; step <= 5; ++step) {
      std::string text(size, 'a');
      std::vector<std::size_t> expected;
      for (std::size_t at = step - 1; at < size; at += step) {
        text[at] = "&=%"[at % 3];
        expected.push_back(at);
      }
      for (bool plain : {true, false})
        EXPECT_EQ(visited(text, kMarks, plain), expected) << size << " bytes, every " << step;
    }
}

}  // namespace
