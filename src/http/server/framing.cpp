#include "http/server/framing.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace http {
namespace {

bool IsToken(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), text::IsTokenChar);
}

// The last-chunk line (or the chunk-size line) at the front of what the parser stopped at: where
// its line end starts, or npos when none is in the first kMaxChunkLine + 2 bytes.
std::size_t ChunkLineEnd(std::string_view& from) {
  if (from.starts_with("\r\n")) from.remove_prefix(2);
  std::size_t end = from.substr(0, kMaxChunkLine + 2).find("\r\n");
  return end <= kMaxChunkLine ? end : std::string_view::npos;
}

}  // namespace

bool HasObsoleteLineFolding(std::string_view raw_head) {
  // A field value never holds a CR, so a line break followed by white space inside the head can
  // only be a fold.
  for (std::size_t at = raw_head.find("\r\n"); at != std::string_view::npos;
       at = raw_head.find("\r\n", at + 2)) {
    if (at + 2 < raw_head.size() && (raw_head[at + 2] == ' ' || raw_head[at + 2] == '\t'))
      return true;
  }
  return false;
}

unsigned TransferEncodingRefusal(const Fields& headers, int version) {
  std::vector<std::string_view> values = headers.GetAll("Transfer-Encoding");
  if (values.empty()) return 0;
  if (version < 11) return 400;
  std::size_t codings = 0;
  std::size_t chunked = 0;
  bool chunked_last = false;
  for (std::string_view value : values) {
    for (;;) {
      std::size_t comma = value.find(',');
      std::string_view coding = TrimSpace(value.substr(0, comma));
      if (!coding.empty()) {  // empty list elements are allowed
        if (!IsToken(coding)) return 400;
        ++codings;
        chunked_last = EqualsIgnoreCase(coding, "chunked");
        if (chunked_last) ++chunked;
      }
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  if (!chunked_last || chunked > 1) return 400;
  return codings == 1 ? 0 : 501;
}

bool ChunkedWaitAllowed(std::string_view held, std::size_t trailer_limit) {
  std::size_t line_end = ChunkLineEnd(held);
  if (line_end == std::string_view::npos) return held.size() < kMaxChunkLine + 2;
  // A whole line held back is the last chunk's: the parser waits for its trailer's end.
  return held.size() - (line_end + 2) < trailer_limit;
}

bool ChunkLineAllowed(std::string_view taken, std::size_t trailer_limit) {
  std::size_t line_end = ChunkLineEnd(taken);
  if (line_end == std::string_view::npos) return false;
  // The last chunk's trailer, from the line end on, so that a first trailer line starting with
  // white space counts as a fold too; after any other chunk line, just that line end.
  std::string_view trailer = taken.substr(line_end);
  return trailer.size() - 2 <= trailer_limit && !HasObsoleteLineFolding(trailer);
}

}  // namespace http
