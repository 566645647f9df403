/*
 * Parses a multipart/form-data body fed in chunks of any size and keeps the values of parts that
 * are not files. Feed appends input to pending_ and runs the step for the current state: preamble
 * lines up to the first boundary, header lines, then content up to the next delimiter, and back to
 * headers or on to Done. A step returns false when it needs more input or has failed, and what it
 * left unconsumed waits for the next chunk. Failure is final and drops the values gathered so far;
 * Finish yields them once the closing boundary was seen.
 */
#include "http/form/multipart.hpp"

#include <algorithm>

#include "http/fields.hpp"
#include "http/form/media_type.hpp"

namespace http {
namespace {

// Transport padding allowed after a boundary before its line ends.
constexpr std::size_t kMaxPadding = 256;
// A preamble line longer than this cannot be a boundary line.
constexpr std::size_t kMaxPreambleLine = 2 + kMaxBoundary + 2 + kMaxPadding + 2;

bool IsBoundaryChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> MultipartBoundary(std::string_view content_type) {
  if (!MediaTypeIs(content_type, "multipart/form-data")) return std::nullopt;
  auto parameters = ParseMediaParameters(content_type);
  if (!parameters) return std::nullopt;
  auto boundary = FindParameter(*parameters, "boundary");
  // The boundary is a view into the local parameters, hence the copy returned at the end.
  if (!boundary || boundary->empty() || boundary->size() > kMaxBoundary) return std::nullopt;
  if (!std::all_of(boundary->begin(), boundary->end(), IsBoundaryChar)) return std::nullopt;
  // The preamble step strips trailing spaces from a line before comparing it, so a boundary ending
  // in a space could not match.
  if (boundary->back() == ' ') return std::nullopt;
  return std::string(*boundary);
}

MultipartParser::MultipartParser(std::string_view boundary, std::uint64_t max_values_size)
    : dash_boundary_("--" + std::string(boundary)), max_values_size_(max_values_size) {}

void MultipartParser::Feed(std::string_view chunk) {
  if (state_ == State::Done || state_ == State::Failed) return;
  if (TakeUnparsed(chunk)) return;
  pending_.append(chunk);
  // A view into pending_: the steps shorten the view and must leave pending_ itself alone until
  // the loop ends.
  std::string_view input = pending_;
  for (bool going = true; going;) {
    switch (state_) {
      case State::Preamble:
        going = ConsumePreambleLine(input);
        break;
      case State::Headers:
        going = ConsumeHeaderLine(input);
        break;
      case State::Body:
        going = ConsumeBody(input);
        break;
      case State::Done:
      case State::Failed:
        going = false;
        break;
    }
  }
  if (state_ == State::Done || state_ == State::Failed) {
    // Whatever follows the closing boundary is dropped here, and later chunks return at the top;
    // the swap also frees the buffer.
    std::string().swap(pending_);
  } else {
    // The view is what is left at the end of pending_, so the difference in size is what was
    // consumed. A view emptied by a step clears it all.
    pending_.erase(0, pending_.size() - input.size());
  }
}

// Handles a chunk that cannot complete anything, without running the state machine; false sends it
// through the full path. A line arriving in many small pieces is thus not searched again from its
// start.
bool MultipartParser::TakeUnparsed(std::string_view chunk) {
  switch (state_) {
    case State::Preamble:
    case State::Headers: {
      if (chunk.find('\n') != std::string_view::npos) return false;
      std::size_t line = pending_.size() + chunk.size();
      // Past a cap the full path has to run, as it is there that a long preamble line is skipped
      // or the part's headers fail.
      if (state_ == State::Preamble ? line > kMaxPreambleLine
                                    : header_bytes_ + line > kMaxPartHeaders)
        return false;
      pending_.append(chunk);
      searched_ = pending_.size();
      return true;
    }
    case State::Body:
      // Nothing held back and no byte that may start a delimiter: all of it is content.
      if (at_part_start_ || !pending_.empty() ||
          chunk.find(delimiter_.front()) != std::string_view::npos)
        return false;
      AddContent(chunk);
      return true;
    case State::Done:
    case State::Failed:
      break;
  }
  return false;
}

std::optional<FormValues> MultipartParser::Finish() {
  // A body that failed or ended before its closing boundary gives nothing, not the parts completed
  // so far. The values are moved out, so call this once.
  if (state_ != State::Done) return std::nullopt;
  return std::move(values_);
}

std::size_t MultipartParser::FindLineEnd(std::string_view input) {
  // input starts where pending_ does until a line is consumed, which resets searched_.
  size_t newline = input.find('\n', std::min(searched_, input.size()));
  // With no newline, the next search starts where this one stopped. After a newline the input
  // moves on to a new line, so the position returns to 0.
  searched_ = newline == std::string_view::npos ? input.size() : 0;
  return newline;
}

bool MultipartParser::ConsumePreambleLine(std::string_view& input) {
  size_t newline = FindLineEnd(input);
  if (newline == std::string_view::npos) {
    if (input.size() > kMaxPreambleLine) {
      // The line's start is thrown away to bound memory, so the flag must remember that its
      // remainder, which might look like a boundary, is not a whole line.
      skipping_line_ = true;
      input = {};
      searched_ = 0;
    }
    return false;
  }
  std::string_view line = input.substr(0, newline);
  input.remove_prefix(newline + 1);
  // A line past the cap is no boundary line, whether it came whole or in pieces.
  if (skipping_line_ || line.size() > kMaxPreambleLine) {
    skipping_line_ = false;
    return true;
  }
  bool crlf = !line.empty() && line.back() == '\r';
  if (crlf) line.remove_suffix(1);
  size_t padding = 0;
  for (; !line.empty() && text::IsSpace(line.back()); ++padding) line.remove_suffix(1);
  if (padding > kMaxPadding) return true;  // as after a delimiter in the body
  if (line == dash_boundary_) {
    // The first boundary's line ending settles the one expected before later delimiters. For the
    // boundary "b", a line ending in CRLF gives "\r\n--b" and a bare newline gives "\n--b"; the
    // newline thus belongs to the delimiter and not to the content before it.
    delimiter_ = (crlf ? "\r\n" : "\n") + dash_boundary_;
    state_ = State::Headers;
  } else if (line.size() == dash_boundary_.size() + 2 && line.starts_with(dash_boundary_) &&
             line.ends_with("--")) {
    state_ = State::Done;  // a body of no parts
  }
  return true;
}

bool MultipartParser::ConsumeHeaderLine(std::string_view& input) {
  size_t newline = FindLineEnd(input);
  if (newline == std::string_view::npos) {
    // Fails without waiting for the newline, so a header line that does not end cannot grow
    // pending_ past the cap.
    if (header_bytes_ + input.size() > kMaxPartHeaders) Fail();
    return false;
  }
  // Counts the newline too, and adds up over the lines of one part's header block; StartPart
  // resets it.
  header_bytes_ += newline + 1;
  if (header_bytes_ > kMaxPartHeaders) {
    Fail();
    return false;
  }
  std::string_view line = input.substr(0, newline);
  input.remove_prefix(newline + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The blank line ends the headers. StartPart may refuse the part, and the loop must then stop.
  if (line.empty()) {
    StartPart();
    return state_ != State::Failed;
  }
  if (text::IsSpace(line.front())) {  // a folded continuation of the previous field
    if (!has_header_) {
      Fail();
      return false;
    }
    // Continuations of other fields are accepted but not kept.
    if (in_disposition_) {
      disposition_ += ' ';
      disposition_ += text::TrimSpace(line);
    }
    return true;
  }
  size_t colon = line.find(':');
  std::string_view name = line.substr(0, colon);
  // Without a colon, name is the whole line, and the first test rejects it.
  if (colon == std::string_view::npos || name.empty() ||
      !std::all_of(name.begin(), name.end(), text::IsTokenChar)) {
    Fail();
    return false;
  }
  has_header_ = true;
  // Only the first Content-Disposition field says what the part is; the others pass unkept.
  in_disposition_ = !has_disposition_ && EqualsIgnoreCase(name, "Content-Disposition");
  if (in_disposition_) {
    has_disposition_ = true;
    disposition_ = text::TrimSpace(line.substr(colon + 1));
  }
  return true;
}

// Decides from the collected Content-Disposition whether the part's content is kept. A part
// without a usable name, or with a malformed disposition, does not fail the body: its content is
// read past and dropped.
void MultipartParser::StartPart() {
  keeps_value_ = false;
  if (has_disposition_ && MediaTypeIs(disposition_, "form-data")) {
    if (auto parameters = ParseMediaParameters(disposition_)) {
      auto field_name = FindParameter(*parameters, "name");
      // A part that names a file, even with an empty name, is a file and is never looked at.
      bool is_file =
          FindParameter(*parameters, "filename") || FindParameter(*parameters, "filename*");
      if (field_name && !field_name->empty() && !is_file) {
        keeps_value_ = true;
        value_name_ = std::string(*field_name);
      }
    }
  }
  // The limit counts values already kept, so file parts and other dropped parts do not use it up.
  if (keeps_value_ && values_.size() >= kMaxMultipartParts) {
    Fail();
    return;
  }
  ForgetHeaders();
  header_bytes_ = 0;
  value_.clear();
  // Lets ConsumeBody accept a boundary directly after the blank line, where the full delimiter
  // with its leading newline would not match.
  at_part_start_ = true;
  state_ = State::Body;
}

MultipartParser::Match MultipartParser::MatchAfterBoundary(std::string_view after,
                                                           std::size_t& length) const {
  // Judges the bytes after a boundary; length is set for Close and NextPart, and counts what
  // follows the boundary. After "--" the rest of the line is not looked at.
  if (after.starts_with("--")) {
    length = 2;
    return Match::Close;
  }
  // One dash may be the first half of a closing "--" cut by the chunk's end.
  if (after == "-") return Match::NeedMore;
  size_t i = 0;
  while (i < after.size() && text::IsSpace(after[i])) {
    // For 256 padding bytes the loop goes on; the 257th makes this ordinary content.
    if (++i > kMaxPadding) return Match::NotDelimiter;
  }
  // Also true for empty input, where nothing can be told yet.
  if (i == after.size()) return Match::NeedMore;
  if (after[i] == '\n') {
    length = i + 1;
    return Match::NextPart;
  }
  if (after[i] != '\r') return Match::NotDelimiter;
  if (i + 1 == after.size()) return Match::NeedMore;
  if (after[i + 1] != '\n') return Match::NotDelimiter;
  length = i + 2;
  return Match::NextPart;
}

bool MultipartParser::ConsumeBody(std::string_view& input) {
  size_t length = 0;
  if (at_part_start_) {
    // A part with no content: the header block's blank line also ends the part, so the boundary
    // follows it without a newline of its own.
    if (input.size() < dash_boundary_.size() && dash_boundary_.starts_with(input)) return false;
    // If the bytes after the boundary text rule it out, as in "--bx" for the boundary "b", they
    // are content and the ordinary search below takes over.
    if (input.starts_with(dash_boundary_)) {
      Match match = MatchAfterBoundary(input.substr(dash_boundary_.size()), length);
      if (match == Match::NeedMore) return false;
      if (match != Match::NotDelimiter) {
        EndPart();
        input.remove_prefix(dash_boundary_.size() + length);
        state_ = match == Match::Close ? State::Done : State::Headers;
        return true;
      }
    }
    at_part_start_ = false;
  }
  for (size_t from = 0;;) {
    size_t at = input.find(delimiter_, from);
    if (at == std::string_view::npos) {
      // Hold back what may be the start of a delimiter cut by the chunk's end: from the first
      // byte among the last few that can begin one.
      size_t tail = input.size() - std::min(input.size(), delimiter_.size() - 1);
      size_t start = input.find(delimiter_.front(), tail);
      size_t keep = start == std::string_view::npos ? 0 : input.size() - start;
      AddContent(input.substr(0, input.size() - keep));
      input.remove_prefix(input.size() - keep);
      return false;
    }
    Match match = MatchAfterBoundary(input.substr(at + delimiter_.size()), length);
    if (match == Match::NotDelimiter) {
      // Resumes one byte on, so a delimiter that overlaps the rejected one is still found; the
      // rejected bytes stay in input as content.
      from = at + 1;
      continue;
    }
    AddContent(input.substr(0, at));
    // When more input is needed, the delimiter stays at the front of what is held back, and its
    // content is already added, so the next call does not add it twice.
    input.remove_prefix(at);
    if (match == Match::NeedMore) return false;
    // AddContent may have failed on the size limit; going on would overwrite Failed with the next
    // state.
    if (state_ == State::Failed) return false;
    EndPart();
    input.remove_prefix(delimiter_.size() + length);
    state_ = match == Match::Close ? State::Done : State::Headers;
    return true;
  }
}

void MultipartParser::AddContent(std::string_view content) {
  if (!keeps_value_ || content.empty() || state_ == State::Failed) return;
  // The total runs over all kept parts, not one, and is checked before the bytes are stored.
  // Dropped parts do not count.
  values_size_ += content.size();
  if (values_size_ > max_values_size_) {
    Fail();
    return;
  }
  value_.append(content);
}

void MultipartParser::EndPart() {
  // A kept part without content still adds its name, with an empty value.
  if (keeps_value_) values_.Add(value_name_, value_);
  keeps_value_ = false;
  value_name_.clear();
  value_.clear();
}

void MultipartParser::ForgetHeaders() {
  has_header_ = false;
  has_disposition_ = false;
  in_disposition_ = false;
  disposition_.clear();
}

// Sets the final state and releases the values. It leaves pending_ to Feed, whose loop may still
// hold a view into it; callers must return without setting another state.
void MultipartParser::Fail() {
  state_ = State::Failed;
  keeps_value_ = false;
  values_ = FormValues();
  std::string().swap(value_);
  ForgetHeaders();
}

}  // namespace http
