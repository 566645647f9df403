#pragma once
// Checks on a request head that the parser lets through but that would make the end of the
// message ambiguous (request smuggling): they are answered with an error and the connection closed.
#include <string_view>

#include "http/fields.hpp"

namespace http {

// True when the raw head (request line, fields, blank line) continues a field value on the next
// line (obsolete line folding), which the parser would join into one value.
bool HasObsoleteLineFolding(std::string_view raw_head);

// 0 when the head frames its body unambiguously; else the status to refuse it with: 400 for a
// Transfer-Encoding in HTTP/1.0 or one whose final coding is not chunked, 501 for a coding other
// than chunked in front of it.
// version is 10 for HTTP/1.0, 11 for HTTP/1.1.
unsigned TransferEncodingRefusal(const Fields& headers, int version);

}  // namespace http
