/*
 * Judges by the Sec-Fetch-Site and Origin headers whether another site's page sent a request; one
 * with neither header counts as not.
 */
#include "sandbox/same_origin.hpp"

#include "http/fields.hpp"

namespace sandbox {

bool FromAnotherSite(const http::Request& req, const AcceptedHosts& hosts) {
  if (auto site = req.headers.Get("Sec-Fetch-Site")) {
    std::string_view value = http::TrimSpace(*site);
    if (!http::EqualsIgnoreCase(value, "same-origin") && !http::EqualsIgnoreCase(value, "none"))
      return true;
  }
  if (auto origin = req.headers.Get("Origin")) {
    constexpr std::string_view kScheme = "http://";
    std::string_view value = http::TrimSpace(*origin);
    // The prefix test must come first: for a short value such as "null", the second substr would
    // throw.
    return !http::EqualsIgnoreCase(value.substr(0, kScheme.size()), kScheme) ||
           !NamesSandbox(value.substr(kScheme.size()), hosts);
  }
  return false;
}

}  // namespace sandbox
