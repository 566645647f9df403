#pragma once
// Whether a connection stays open for another request after this one is answered.
#include "http/fields.hpp"

namespace http {

// HTTP/1.1 stays open unless the Connection header lists "close"; HTTP/1.0 only when it lists
// "keep-alive" and not "close". The Connection header may come in several fields.
// version is 10 for HTTP/1.0, 11 for HTTP/1.1.
bool KeepAlive(const Fields& headers, int version);

}  // namespace http
