#pragma once
// The names the sandbox answers to. A page on any other name that a resolver points at this
// machine (DNS rebinding) would otherwise be same-origin with the sandbox in the browser, and
// could read the event log and use the explainer with the merchant's key.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

struct AcceptedHosts {
  std::uint16_t port = 0;          // the port the sandbox listens on
  std::vector<std::string> extra;  // --allow-host names: "name" (on port) or "name:port"
};

// Whether authority ("host[:port]", as in a Host header or an Origin after "http://") names the
// sandbox: "localhost", a loopback address (127.0.0.0/8, [::1]) or an extra name, with the
// sandbox's port (no port: 80). Names compare without regard to case.
bool NamesSandbox(std::string_view authority, const AcceptedHosts& hosts);

// The accepted names, for a refusal: "localhost:8999, 127.0.0.1:8999 (or any 127.x.x.x), ...".
std::string AcceptedHostsText(const AcceptedHosts& hosts);

// Whether name is fit for --allow-host: a valid host, with or without a port.
bool IsHostName(std::string_view name);

}  // namespace sandbox
