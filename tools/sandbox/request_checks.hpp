#pragma once
// What every request to the sandbox passes before its route: its Host names the sandbox
// (accepted_hosts.hpp), and it is small. The routes stay as they are registered; the server is
// given the checking router instead.
#include <cstddef>

#include "http/router.hpp"
#include "sandbox/accepted_hosts.hpp"

namespace sandbox {

// The query and the body of one request together; the explainer's own caps fit inside.
inline constexpr std::size_t kMaxRequestBytes = 65536;

// Registers on checked one route for every path, whose handler refuses a request whose Host does
// not name the sandbox (421) or that is over kMaxRequestBytes (413), and hands any other to the
// handler routes has for its path. Every request's body is read as the gateway's is
// (BodyUse::FormAndRaw). routes and hosts must outlive checked.
void RouteChecked(http::Router& checked, const http::Router& routes, const AcceptedHosts& hosts);

}  // namespace sandbox
