/*
 * Decides whether a host with an optional port names the sandbox, and lists the accepted names as
 * text. The asked authority and the extra names go through the same parser, so they are compared
 * in one lower-case, bracket-free form.
 */
#include "sandbox/accepted_hosts.hpp"

#include <charconv>

#include "http/host.hpp"
#include "sandbox/http_url.hpp"
#include "text/ascii.hpp"

namespace sandbox {
namespace {

struct Authority {
  std::string host;  // lower case, an IPv6 literal without its brackets
  std::uint32_t port = 80;
  // Set only at the end of Split, so each early return reports a failure.
  bool valid = false;
};

Authority Split(std::string_view text) {
  Authority out;
  std::string_view host = text, port;
  bool has_port = false;
  // Brackets come first because an IPv6 literal has colons of its own: "[::1]:8080" gives "::1"
  // and "8080".
  if (text.starts_with("[")) {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return out;
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return out;
      has_port = true;
      port = rest.substr(1);
    }
  } else if (std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    has_port = true;
    port = text.substr(colon + 1);
  }
  if (host.empty()) return out;
  if (has_port) {
    std::uint32_t number = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The whole port must be digits: "80x" stops early, "host:" leaves it empty, and 70000 fits
    // the integer but not the range.
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || number > 65535)
      return out;
    out.port = number;
  }
  out.host = text::AsciiLowered(host);
  out.valid = true;
  return out;
}

// Whether an --allow-host name leaves the port to the sandbox's own.
bool WithoutPort(std::string_view name) {
  // "[::1]" has colons but no port, while "[::1]:90" does not end with the bracket.
  return name.find(':') == std::string_view::npos || (name.starts_with("[") && name.ends_with("]"));
}

}  // namespace

bool NamesSandbox(std::string_view authority, const AcceptedHosts& hosts) {
  Authority asked = Split(authority);
  if (!asked.valid) return false;
  // An authority without a port counts as port 80, so plain "localhost" matches only when the
  // sandbox listens there.
  if (asked.port == hosts.port && !LoopbackAddresses(asked.host).empty()) return true;
  for (const std::string& name : hosts.extra) {
    Authority extra = Split(name);
    // A bare extra name takes the sandbox's port, not Split's default of 80: with port 8080,
    // "shop" matches "shop:8080" but not "shop".
    if (extra.valid && extra.host == asked.host &&
        asked.port == (WithoutPort(name) ? hosts.port : extra.port))
      return true;
  }
  return false;
}

std::string AcceptedHostsText(const AcceptedHosts& hosts) {
  const std::string port = ":" + std::to_string(hosts.port);
  std::string text =
      "localhost" + port + ", 127.0.0.1" + port + " (or any 127.x.x.x), [::1]" + port;
  for (const std::string& name : hosts.extra) text += ", " + name + (WithoutPort(name) ? port : "");
  return text;
}

bool IsHostName(std::string_view name) {
  return !name.empty() && http::IsValidHost(name) && Split(name).valid;
}

}  // namespace sandbox
