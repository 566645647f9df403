#include "sandbox/same_origin.hpp"

#include "http/fields.hpp"

namespace sandbox {

bool FromAnotherSite(const http::Request& req) {
  if (auto site = req.headers.Get("Sec-Fetch-Site")) {
    std::string_view value = http::TrimSpace(*site);
    if (!http::EqualsIgnoreCase(value, "same-origin") && !http::EqualsIgnoreCase(value, "none"))
      return true;
  }
  if (auto origin = req.headers.Get("Origin"))
    return !http::EqualsIgnoreCase(http::TrimSpace(*origin), "http://" + req.host);
  return false;
}

}  // namespace sandbox
