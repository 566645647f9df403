#pragma once
// multipart/form-data bodies read as a stream. The parser is fed the body in chunks cut anywhere
// and keeps only the plain values; file parts are skipped unread as they pass.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/form/form.hpp"

namespace http {

inline constexpr std::size_t kMaxBoundary = 70;
// One part's header block, so that a hostile part cannot grow memory.
inline constexpr std::size_t kMaxPartHeaders = 10 * 1024;
// Plain values in one body; each costs memory beyond its bytes.
inline constexpr std::size_t kMaxMultipartParts = 1000;

// The boundary parameter of a multipart/form-data Content-Type (quoted or not, 1 to 70 characters
// from the boundary alphabet, not ending in a space); nothing for any other type, a missing or
// invalid boundary, or malformed parameters.
std::optional<std::string> MultipartBoundary(std::string_view content_type);

class MultipartParser {
 public:
  // max_values_size: the plain values' bytes that the body may hold in all.
  MultipartParser(std::string_view boundary, std::uint64_t max_values_size);

  void Feed(std::string_view chunk);

  // The body has ended. The plain values in order, or nothing when the body was malformed, ended
  // before its closing delimiter, or held more values than allowed.
  std::optional<FormValues> Finish();

 private:
  enum class State { Preamble, Headers, Body, Done, Failed };
  enum class Match { NeedMore, NotDelimiter, NextPart, Close };

  // Takes a chunk that can end no line and no part's content without the general loop, as when
  // the body comes a few bytes at a time; false, taking nothing, for any other.
  bool TakeUnparsed(std::string_view chunk);
  // Each consumes from the front of input; false when it needs more bytes to go on.
  bool ConsumePreambleLine(std::string_view& input);
  bool ConsumeHeaderLine(std::string_view& input);
  bool ConsumeBody(std::string_view& input);
  // Where the line at the front of input ends (its line feed), or npos.
  std::size_t FindLineEnd(std::string_view input);

  Match MatchAfterBoundary(std::string_view after, std::size_t& length) const;
  void StartPart();
  void AddContent(std::string_view content);
  void EndPart();
  void ForgetHeaders();
  void Fail();

  std::string dash_boundary_;  // "--" boundary
  std::string delimiter_;  // newline, "--", boundary; the newline as the first boundary line has it
  std::string pending_;    // bytes fed but not yet consumed
  State state_ = State::Preamble;
  bool skipping_line_ = false;  // inside an over-long preamble line
  // The first bytes of pending_ already looked through for the line feed of a preamble or header
  // line: a line fed a few bytes at a time is not searched again from its start on each feed.
  std::size_t searched_ = 0;
  std::size_t header_bytes_ = 0;
  // Of the current part's header block: whether it has a field yet, its first
  // Content-Disposition (with its folded lines), and whether the last field was that one.
  bool has_header_ = false;
  bool has_disposition_ = false;
  std::string disposition_;
  bool in_disposition_ = false;
  bool at_part_start_ = false;  // nothing of the part's content seen yet
  bool keeps_value_ = false;    // the current part is a plain value
  std::string value_name_;
  std::string value_;
  std::uint64_t values_size_ = 0;
  std::uint64_t max_values_size_;
  FormValues values_;
};

}  // namespace http
