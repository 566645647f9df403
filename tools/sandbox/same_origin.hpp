#pragma once
// Any page open in the same browser can post a form to the loopback sandbox. The buttons that act
// (the checkout decision, resend) and the explainer therefore refuse a request that a browser
// says came from another site; a request without those headers (curl, scripts) passes.
#include "http/request.hpp"
#include "sandbox/accepted_hosts.hpp"

namespace sandbox {

// Whether req's Sec-Fetch-Site is other than "same-origin" or "none", or its Origin is not
// http:// and a name the sandbox answers to. The request's own Host plays no part: under DNS
// rebinding it is the other site's name.
bool FromAnotherSite(const http::Request& req, const AcceptedHosts& hosts);

}  // namespace sandbox
