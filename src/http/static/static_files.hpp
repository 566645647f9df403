#pragma once
// A static file server over a directory. The request path is used whole: with root "web", a
// request for /css/site.css reads web/css/site.css.
#include <string>

#include "http/handler.hpp"
#include "http/static/content_types.hpp"

namespace http {

// Serves files under root with the fixed type table and the system's registered types.
Handler FileServer(std::string root);

// The same with a type table of the caller's.
Handler FileServer(std::string root, ContentTypeTable types);

// Whether a file server's answer to req may be a directory listing, long for a large directory:
// true for every path that names a directory.
bool MayList(const Request& req);

}  // namespace http
