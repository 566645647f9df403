#include "http/static/ranges.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "http/fields.hpp"

namespace http {
namespace {

// One or more digits; a value too large for 64 bits saturates, which clamps as the largest does.
std::optional<std::uint64_t> ParseDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

bool OverlapOrTouch(const ByteRange& a, const ByteRange& b) {
  return a.start <= b.start + b.length && b.start <= a.start + a.length;
}

// Merges ranges that overlap or touch into one, in the place of the first. A range grown by a
// merge meets no range before it that its parts did not meet, so one pass suffices.
void Coalesce(std::vector<ByteRange>& ranges) {
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    for (std::size_t j = i + 1; j < ranges.size();) {
      if (!OverlapOrTouch(ranges[i], ranges[j])) {
        ++j;
        continue;
      }
      const std::uint64_t start = std::min(ranges[i].start, ranges[j].start);
      const std::uint64_t end =
          std::max(ranges[i].start + ranges[i].length, ranges[j].start + ranges[j].length);
      ranges[i] = {start, end - start};
      ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(j));
      j = i + 1;  // the grown range may now meet one it was compared with
    }
  }
}

}  // namespace

RangePlan PlanRanges(std::string_view header, std::uint64_t size) {
  RangePlan plan;
  size_t equals = header.find('=');
  if (equals == std::string_view::npos || !EqualsIgnoreCase(header.substr(0, equals), "bytes"))
    return plan;  // another unit, or none: not a byte range request

  std::vector<ByteRange> ranges;
  std::size_t specs = 0;
  bool any_satisfiable = false;
  // Past kMaxRanges the set is only checked, not kept.
  auto keep = [&](ByteRange range) {
    if (specs <= kMaxRanges) ranges.push_back(range);
  };
  std::string_view rest = header.substr(equals + 1);
  while (true) {
    size_t comma = rest.find(',');
    std::string_view range_spec = TrimSpace(rest.substr(0, comma));
    if (!range_spec.empty()) {  // empty list elements are allowed and skipped
      ++specs;
      size_t dash = range_spec.find('-');
      if (dash == std::string_view::npos) return {RangeAnswer::Malformed, {}};
      std::string_view first_text = TrimSpace(range_spec.substr(0, dash));
      std::string_view last_text = TrimSpace(range_spec.substr(dash + 1));
      if (first_text.empty()) {
        // suffix range: the final N bytes
        auto suffix = ParseDigits(last_text);
        if (!suffix) return {RangeAnswer::Malformed, {}};
        if (*suffix > 0) {
          any_satisfiable = true;
          std::uint64_t length = *suffix < size ? *suffix : size;
          if (length > 0) keep({size - length, length});
        }
      } else {
        auto first = ParseDigits(first_text);
        if (!first) return {RangeAnswer::Malformed, {}};
        std::optional<std::uint64_t> last;
        if (!last_text.empty()) {
          last = ParseDigits(last_text);
          if (!last || *last < *first) return {RangeAnswer::Malformed, {}};
        }
        if (*first < size) {
          any_satisfiable = true;
          std::uint64_t end = last && *last < size - 1 ? *last : size - 1;
          keep({*first, end - *first + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (specs == 0) return {RangeAnswer::Malformed, {}};
  if (!any_satisfiable) return {RangeAnswer::Unsatisfiable, {}};
  // Only a suffix range can be satisfiable on an empty representation; it selects nothing.
  if (ranges.empty() || specs > kMaxRanges) return plan;

  std::uint64_t total = 0;
  for (const ByteRange& range : ranges) {
    total += range.length;
    if (total > size) return plan;
  }
  Coalesce(ranges);
  plan.answer = RangeAnswer::Partial;
  plan.ranges = std::move(ranges);
  return plan;
}

std::string ContentRange(const ByteRange& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.start) + "-" +
         std::to_string(range.start + range.length - 1) + "/" + std::to_string(size);
}

std::vector<BodyPiece> MultipartRangesBody(const std::shared_ptr<platform::File>& file,
                                           std::uint64_t file_size,
                                           std::span<const ByteRange> ranges,
                                           std::string_view boundary, std::string_view part_type) {
  std::vector<BodyPiece> pieces;
  pieces.reserve(2 * ranges.size() + 1);
  for (const ByteRange& range : ranges) {
    std::string head = pieces.empty() ? "--" : "\r\n--";
    head.append(boundary);
    head += "\r\nContent-Range: ";
    head += ContentRange(range, file_size);
    head += "\r\nContent-Type: ";
    head.append(part_type);
    head += "\r\n\r\n";
    pieces.emplace_back(std::move(head));
    pieces.emplace_back(FileRegion{file, range.start, range.length});
  }
  pieces.emplace_back("\r\n--" + std::string(boundary) + "--\r\n");
  return pieces;
}

}  // namespace http
