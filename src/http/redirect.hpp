#pragma once
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"

namespace http {

// Answers with a redirect to location as given (already encoded for a header). A GET (and so a
// HEAD, which is sent its length alone) gets a short HTML body that links to it.
void Redirect(Response& res, const Request& req, std::string_view location, unsigned status);

// Percent-encodes a decoded path for use in a URL, leaving "/" and the characters a path may
// hold unencoded.
std::string EscapePath(std::string_view path);

// A raw query as it may stand in a Location header: anything outside visible ASCII encoded.
std::string HeaderSafeQuery(std::string_view query);

// The text with &, <, >, " and ' written as character references.
std::string HtmlEscape(std::string_view text);

}  // namespace http
