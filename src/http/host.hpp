#pragma once
// The grammar of a request's host: the Host header, or the authority of an absolute target.
#include <string_view>

namespace http {

// Whether text is uri-host [":" port]: a registered name (percent-encoded bytes allowed, and
// empty), an IPv4 address, or an IP literal in brackets, then an optional port of digits.
bool IsValidHost(std::string_view text);

}  // namespace http
