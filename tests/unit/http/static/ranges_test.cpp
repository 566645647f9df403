// Range sets planned against a representation's size: the cap on their count, the whole sent for
// sets that ask for more than it, and ranges that overlap or touch merged where the first stood.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "http/static/ranges.hpp"

namespace {

using http::ByteRange;
using http::RangeAnswer;

// "bytes=" followed by count ranges of one byte, each two bytes after the last: none touch.
std::string SpacedRanges(std::size_t count, const std::string& last = "") {
  std::string header = "bytes=";
  for (std::size_t i = 0; i < count; ++i)
    header += std::to_string(2 * i) + "-" + std::to_string(2 * i) + ",";
  return header + last;
}

std::vector<ByteRange> Spaced(std::size_t count) {
  std::vector<ByteRange> ranges;
  for (std::size_t i = 0; i < count; ++i) ranges.push_back({2 * i, 1});
  return ranges;
}

std::string Repeated(const std::string& range, std::size_t count) {
  std::string header = "bytes=" + range;
  for (std::size_t i = 1; i < count; ++i) header += "," + range;
  return header;
}

TEST(PlanRanges, CapsCoalescesAndKeepsTheOrderAsked) {
  struct Case {
    const char* name;
    std::string header;
    RangeAnswer answer;
    std::vector<ByteRange> ranges;
  } cases[] = {
      {"as many ranges as a set may hold", SpacedRanges(http::kMaxRanges), RangeAnswer::Partial,
       Spaced(http::kMaxRanges)},
      {"one more", SpacedRanges(http::kMaxRanges + 1), RangeAnswer::Whole, {}},
      {"too many, one of them malformed",
       SpacedRanges(http::kMaxRanges + 1, "x"),
       RangeAnswer::Malformed,
       {}},
      {"too many, none overlapping",
       Repeated("5000-", http::kMaxRanges + 1),
       RangeAnswer::Unsatisfiable,
       {}},
      {"the same byte 260,000 times", Repeated("0-0", 260000), RangeAnswer::Whole, {}},
      {"the same byte twice", "bytes=0-0,0-0", RangeAnswer::Partial, {{0, 1}}},
      {"overlapping", "bytes=0-99,50-149", RangeAnswer::Partial, {{0, 150}}},
      {"touching", "bytes=0-99,100-199", RangeAnswer::Partial, {{0, 200}}},
      {"a byte apart", "bytes=0-99,101-199", RangeAnswer::Partial, {{0, 100}, {101, 99}}},
      {"merged where the first stood",
       "bytes=500-599,0-99,100-199",
       RangeAnswer::Partial,
       {{500, 100}, {0, 200}}},
      {"a later range joins two earlier ones",
       "bytes=0-9,20-29,10-19",
       RangeAnswer::Partial,
       {{0, 30}}},
      {"a suffix and the range before it", "bytes=-10,985-989", RangeAnswer::Partial, {{985, 15}}},
      {"one range inside another",
       "bytes=100-199,120-130,0-9",
       RangeAnswer::Partial,
       {{100, 100}, {0, 10}}},
      // The sum is taken of the ranges asked, before they are merged.
      {"more than the whole in sum", "bytes=0-599,500-999", RangeAnswer::Whole, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::RangePlan plan = http::PlanRanges(c.header, 1000);
    EXPECT_EQ(plan.answer, c.answer);
    ASSERT_EQ(plan.ranges.size(), c.ranges.size());
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(plan.ranges[i].start, c.ranges[i].start) << i;
      EXPECT_EQ(plan.ranges[i].length, c.ranges[i].length) << i;
    }
  }
}

// The parts' heads are bytes between regions of the one file, in the ranges' order.
TEST(MultipartRanges, FlattenedIntoHeadsAndRegions) {
  const ByteRange ranges[] = {{0, 10}, {990, 10}};
  std::vector<http::BodyPiece> pieces =
      http::MultipartRangesBody(nullptr, 1000, ranges, "B", "text/plain");
  ASSERT_EQ(pieces.size(), 5u);
  auto text = [&](std::size_t i) { return std::get<std::string>(pieces[i]); };
  using Span = std::pair<std::uint64_t, std::uint64_t>;
  auto region = [&](std::size_t i) {
    const auto& r = std::get<http::FileRegion>(pieces[i]);
    return Span(r.offset, r.length);
  };
  EXPECT_EQ(text(0), "--B\r\nContent-Range: bytes 0-9/1000\r\nContent-Type: text/plain\r\n\r\n");
  EXPECT_EQ(region(1), Span(0, 10));
  EXPECT_EQ(text(2),
            "\r\n--B\r\nContent-Range: bytes 990-999/1000\r\nContent-Type: text/plain\r\n\r\n");
  EXPECT_EQ(region(3), Span(990, 10));
  EXPECT_EQ(text(4), "\r\n--B--\r\n");
}

}  // namespace
