#pragma once
// Checks on a request's framing that the parser lets through but that would make the end of the
// message ambiguous (request smuggling), or that would have the server hold an unbounded amount
// while it waits for a line end: they are answered with an error and the connection closed.
#include <cstddef>
#include <string_view>

#include "http/fields.hpp"

namespace http {

// The longest chunk-size line, extensions included, without its line end.
inline constexpr std::size_t kMaxChunkLine = 4096;
// The most fields a trailer section may hold; its bytes are limited as a head's are.
inline constexpr std::size_t kMaxTrailerFields = 100;

// True when the raw head (request line, fields, blank line) continues a field value on the next
// line (obsolete line folding), which the parser would join into one value.
bool HasObsoleteLineFolding(std::string_view raw_head);

// 0 when the head frames its body unambiguously; else the status to refuse it with: 400 for a
// Transfer-Encoding in HTTP/1.0, one whose final coding is not chunked, or a coding that is not a
// bare token (chunked with parameters among them); 501 for a coding other than chunked in front.
// version is 10 for HTTP/1.0, 11 for HTTP/1.1.
unsigned TransferEncodingRefusal(const Fields& headers, int version);

// Whether a chunked body may go on, judged by the bytes its parser holds back for want of a line
// end: a chunk-size line no longer than kMaxChunkLine, then, after the last chunk's line, a
// trailer section shorter than trailer_limit. held starts where the parser stopped, at the line
// end of the chunk data before, if any.
bool ChunkedWaitAllowed(std::string_view held, std::size_t trailer_limit);

// Whether a chunk-size line that the parser took whole, from the line end of the chunk data before
// (if any), is no longer than kMaxChunkLine and, for the last chunk, whether the trailer section
// taken with it follows the head's rules: no more than trailer_limit bytes, no folded lines.
bool ChunkLineAllowed(std::string_view taken, std::size_t trailer_limit);

}  // namespace http
