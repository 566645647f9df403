#pragma once
// One connection's loop: reads each request, runs it through the pipeline, writes the reply.
#include "http/router.hpp"
#include "http/server/exchange.hpp"
#include "http/server/socket.hpp"

namespace http {

// Serves the requests of one accepted connection, one after another, until it closes, with the
// exchanges of the thread it runs on.
Task<void> ServeConnection(const Router& router, ExchangePool& exchanges, Socket socket);

// The same with exchanges of its own: the fuzzers drive it over a socket pair.
Task<void> ServeConnection(const Router& router, Socket socket);

}  // namespace http
