#pragma once
// Any page open in the same browser can post a form to the loopback sandbox. The buttons that act
// (the checkout decision, resend) therefore refuse a POST that a browser says came from another
// site; a request without those headers (curl, scripts) passes.
#include "http/request.hpp"

namespace sandbox {

// Whether req's Sec-Fetch-Site is other than "same-origin" or "none", or its Origin is not
// http:// and the Host it was sent to.
bool FromAnotherSite(const http::Request& req);

}  // namespace sandbox
