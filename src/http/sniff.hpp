#pragma once
#include <string_view>

namespace http {

// The content type of data judged from its first 512 bytes, as the MIME Sniffing standard gives
// it; "text/plain; charset=utf-8" for text (and for no data), "application/octet-stream" for
// anything binary.
std::string_view DetectContentType(std::string_view data);

}  // namespace http
