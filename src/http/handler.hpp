#pragma once
// What a route runs, and what it asks of the pipeline before its handler runs: the core's word for
// a handler, so that the features (the router, the body reader, the file server) need only it.
#include <functional>

#include "http/request.hpp"
#include "http/response.hpp"

namespace http {

using Handler = std::function<void(Response& res, const Request& req)>;

// Whether the request's handler may run long: the server then runs it off the connection's
// thread. Called for every request of its route, so it must be cheap.
using HeavyTest = std::function<bool(const Request& req)>;

// What of a request's body is read into it before its handler runs (form/body_reader.hpp).
enum class BodyUse {
  Form,              // a URL-encoded body of POST, PUT or PATCH
  FormAndMultipart,  // that, and a multipart/form-data body whatever the method
  FormAndRaw,        // Form, and the body's bytes whatever its type, up to kMaxRawBody
};

}  // namespace http
