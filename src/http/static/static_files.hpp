#pragma once
// A static file server over a directory. The request path is used whole: with root "web", a
// request for /css/site.css reads web/css/site.css.
#include <string>

#include "http/static/content_types.hpp"
#include "http/router.hpp"

namespace http {

// Serves files under root with the fixed type table and the system's registered types.
Handler FileServer(std::string root);

// The same with a type table of the caller's.
Handler FileServer(std::string root, ContentTypeTable types);

}  // namespace http
