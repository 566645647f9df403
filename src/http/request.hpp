#pragma once
// What a handler sees of a request: no socket inside, so handlers run the same in memory.
#include <optional>
#include <string>

#include "http/fields.hpp"
#include "http/form/form.hpp"

namespace http {

// The server reuses one Request for connection after connection: ResetForReuse (server.cpp)
// clears each member, so a member added here must be cleared there.
struct Request {
  std::string method;
  std::string target;     // the request target exactly as sent
  std::string path;       // its path, percent-decoded
  std::string raw_query;  // after the first "?", still encoded
  std::string host;       // host of an absolute-form target, else the Host header
  int version = 11;       // 10 for HTTP/1.0, 11 for HTTP/1.1
  Fields headers;
  bool tls = false;
  std::string remote_address;  // "host:port" of the peer

  // Values read from the body before the handler runs, as the route asked for (body_reader.hpp).
  FormValues urlencoded_body_values;
  FormValues multipart_values;
  // With BodyUse::FormAndRaw: the body as received; nothing when it is over kMaxRawBody.
  std::optional<std::string> raw_body;
};

}  // namespace http
