#pragma once
// Byte-range requests: the Range header against a representation of a known size, and the
// multipart body that answers several ranges at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/response.hpp"

namespace http {

// The most ranges a set may hold to be served as asked; a longer set gets the whole.
inline constexpr std::size_t kMaxRanges = 32;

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
  // For Partial: the ranges that overlap or touch merged, each where the first of them was asked.
  std::vector<ByteRange> ranges;
};

// Plans the answer to a Range header value. A unit other than bytes is ignored, as is a set of
// more than kMaxRanges ranges, a set whose ranges add up to more than the whole (sending the
// whole is cheaper) and any range set on an empty representation that is not plainly
// unsatisfiable.
RangePlan PlanRanges(std::string_view header, std::uint64_t size);

// "bytes FIRST-LAST/SIZE".
std::string ContentRange(const ByteRange& range, std::uint64_t size);

// The multipart/byteranges body that answers several ranges of a file of file_size bytes at once,
// as body pieces: before each part's data (a region of the file) its delimiter and header fields,
// after the last the closing delimiter.
std::vector<BodyPiece> MultipartRangesBody(const std::shared_ptr<platform::File>& file,
                                           std::uint64_t file_size,
                                           std::span<const ByteRange> ranges,
                                           std::string_view boundary, std::string_view part_type);

}  // namespace http
