#pragma once
// Byte-range requests: the Range header against a representation of a known size.
#include <cstdint>
#include <string_view>
#include <vector>

namespace http {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

enum class RangeAnswer {
  Whole,          // send the whole representation (no usable range set)
  Partial,        // send these ranges
  Unsatisfiable,  // no range overlaps the representation
  Malformed,      // a byte range set that cannot be parsed
};

struct RangePlan {
  RangeAnswer answer = RangeAnswer::Whole;
  std::vector<ByteRange> ranges;  // in the order requested, for Partial
};

// Plans the answer to a Range header value. A unit other than bytes is ignored, as is a set
// whose ranges add up to more than the whole (sending the whole is cheaper) and any range set
// on an empty representation that is not plainly unsatisfiable.
RangePlan PlanRanges(std::string_view header, std::uint64_t size);

}  // namespace http
