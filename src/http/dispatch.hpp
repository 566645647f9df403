#pragma once
// The one pipeline from a parsed request head to the response a handler leaves, with no socket.
// The socket loop and ServeInMemory (the tests, the fuzzers) run the same two steps: DispatchHead
// once the head is in, DispatchBody once the body has gone into the route's reader.
#include <optional>
#include <string>
#include <string_view>

#include "http/form/body_reader.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "text/result.hpp"

namespace http {

// The head's steps: the Host, the target, the head checks, the routing, and for a routed request
// its query decoded into req (DecodeQuery). Returns the route whose
// handler is to run, its body read into a BodyReader(req, route->body_use); null when the response
// is already decided (a refusal, a redirect, a 404, an answer to "*"), res filled in.
const Route* DispatchHead(const Router& router, Request& req, Response& res);

// The rest, once the body is in (complete false: the client stopped sending early): the body's
// values and the route's handler, if DispatchHead gave one, then CompleteResponse. Returns the text
// to log when the request was abandoned (the handler gave up, threw, or memory ran out); the
// response must then not be sent.
std::optional<text::Failure> DispatchBody(const Route* route, BodyReader* reader,
                                          bool body_complete, Request& req, Response& res);

// Whole-request driver for tests and fuzzers: both steps, the decoded body fed in between.
std::optional<text::Failure> ServeInMemory(const Router& router, Request& req,
                                           std::string_view body, Response& res);

// Splits req.target into path, query and (for an absolute-form target) host; fails when the
// target is malformed. req.host must already hold the Host header.
std::optional<text::Failure> ParseTarget(Request& req);

// Fills in what a handler may leave out: the status and a sniffed content type.
void CompleteResponse(Response& res);

// A 400 for a request that cannot be parsed.
void BadRequest(Response& res, std::string_view detail = {});

}  // namespace http
