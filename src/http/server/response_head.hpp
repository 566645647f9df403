#pragma once
// The head of a response as it goes on the wire.
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"

namespace http {

// Writes into head the status line, the handler's fields, then the Date, Content-Length and
// Connection fields, which the layer alone sets.
void SerializeHead(const Request& req, const Response& res, bool keep_alive, std::string& head);

}  // namespace http
