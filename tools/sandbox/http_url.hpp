#pragma once
// The http:// addresses the sandbox calls or sends buyers to, and URL encoding.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "text/result.hpp"

namespace sandbox {

struct HttpUrl {
  std::string host;       // without the brackets of an IPv6 literal
  std::string authority;  // host and port as written, for the Host header
  std::uint16_t port = 80;
  std::string target;  // path and query, "/" when the URL has none; the fragment dropped
};

// An absolute "http://" URL; a failure for anything else (another scheme, user information,
// spaces or control bytes, a bad port).
text::Result<HttpUrl> ParseHttpUrl(std::string_view url);

// The addresses host stands for when it names this machine: a loopback IP literal (127.0.0.0/8,
// ::1, or an IPv4-mapped loopback address) or "localhost". Empty for every other host: no name
// is ever looked up, so nothing leaves the machine.
std::vector<boost::asio::ip::address> LoopbackAddresses(std::string_view host);

// Percent-encodes everything but letters, digits and "-._~".
std::string UrlEncode(std::string_view text);

// name=value pairs joined by "&", both encoded.
std::string FormEncode(const std::vector<std::pair<std::string_view, std::string_view>>& pairs);

// url with name=value added to its query (before any fragment).
std::string WithQueryParameter(std::string_view url, std::string_view name, std::string_view value);

}  // namespace sandbox
