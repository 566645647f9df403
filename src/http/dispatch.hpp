#pragma once
// Everything between a parsed request head and the response a handler leaves, with no socket:
// the server loop, the tests and the fuzzers all go through these functions.
#include <optional>
#include <string>
#include <string_view>

#include "http/form/body_reader.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"

namespace http {

// Splits req.target into path, query and (for an absolute-form target) host; false when the
// target is malformed. req.host must already hold the Host header.
bool ParseTarget(Request& req);

// Checks the head that every request must pass (a Host header for HTTP/1.1, one at most, and a
// valid host in it and in an absolute target); false with res filled in when it is refused.
bool CheckHead(const Request& req, Response& res);

// Applies the routing rules: answers "*" targets and redirects itself (returning null with res
// filled in), else returns the route whose handler is to run.
const Route* RouteRequest(const Router& router, const Request& req, Response& res);

// Stores the body's values in req (reader.Finish), then runs the route's handler. When either
// fails (the handler abandons the request, throws, or memory runs out), returns the text to log;
// the response must then not be sent.
std::optional<std::string> InvokeHandler(const Route& route, BodyReader& reader, bool body_complete,
                                         Request& req, Response& res);

// Fills in what a handler may leave out: the status and a sniffed content type.
void CompleteResponse(Response& res);

// Whole-request driver for tests and fuzzers: head checks, routing, body reading (body is the
// decoded body), the handler, completion. Returns the log text when the request was abandoned.
std::optional<std::string> ServeInMemory(const Router& router, Request& req, std::string_view body,
                                         Response& res);

// A 400 for a request that cannot be parsed.
void BadRequest(Response& res, std::string_view detail = {});

}  // namespace http
