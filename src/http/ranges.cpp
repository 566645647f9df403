#include "http/ranges.hpp"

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

}  // namespace

RangePlan PlanRanges(std::string_view header, std::uint64_t size) {
  RangePlan plan;
  size_t equals = header.find('=');
  if (equals == std::string_view::npos || !EqualsIgnoreCase(header.substr(0, equals), "bytes"))
    return plan;  // another unit, or none: not a byte range request

  std::vector<ByteRange> ranges;
  bool any_spec = false;
  bool any_satisfiable = false;
  std::string_view rest = header.substr(equals + 1);
  while (true) {
    size_t comma = rest.find(',');
    std::string_view range_spec = TrimWhitespace(rest.substr(0, comma));
    if (!range_spec.empty()) {  // empty list elements are allowed and skipped
      any_spec = true;
      size_t dash = range_spec.find('-');
      if (dash == std::string_view::npos) return {RangeAnswer::Malformed, {}};
      std::string_view first_text = TrimWhitespace(range_spec.substr(0, dash));
      std::string_view last_text = TrimWhitespace(range_spec.substr(dash + 1));
      if (first_text.empty()) {
        // suffix range: the final N bytes
        auto suffix = ParseDigits(last_text);
        if (!suffix) return {RangeAnswer::Malformed, {}};
        if (*suffix > 0) {
          any_satisfiable = true;
          std::uint64_t length = *suffix < size ? *suffix : size;
          if (length > 0) ranges.push_back({size - length, length});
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
          ranges.push_back({*first, end - *first + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!any_spec) return {RangeAnswer::Malformed, {}};
  if (!any_satisfiable) return {RangeAnswer::Unsatisfiable, {}};
  // Only a suffix range can be satisfiable on an empty representation; it selects nothing.
  if (ranges.empty()) return plan;

  std::uint64_t total = 0;
  for (const ByteRange& range : ranges) {
    total += range.length;
    if (total > size) return plan;
  }
  plan.answer = RangeAnswer::Partial;
  plan.ranges = std::move(ranges);
  return plan;
}

}  // namespace http
