#pragma once
// What a handler sees of a request: no socket inside, so handlers run the same in memory.
#include <optional>
#include <string>

#include "http/fields.hpp"
#include "http/form_values.hpp"

namespace http {

struct Request {
  std::string method;
  std::string target;     // the request target exactly as sent
  std::string path;       // its path, percent-decoded
  std::string raw_query;  // after the first "?", still encoded
  std::string host;       // host of an absolute-form target, else the Host header
  int version = 11;       // 10 for HTTP/1.0, 11 for HTTP/1.1
  Fields headers;
  std::string remote_address;  // "host:port" of the peer

  // The form, decoded once by the pipeline before the handler runs (form/form.hpp): the query's
  // values, and those read from the body as the route asked for (form/body_reader.hpp).
  FormValues query_values;
  bool query_malformed = false;  // a pair of the query was skipped for a malformed escape
  FormValues urlencoded_body_values;
  FormValues multipart_values;
  // With BodyUse::FormAndRaw: the body as received; nothing when it is over kMaxRawBody.
  std::optional<std::string> raw_body;

  // Makes this equal to a new Request, for reuse: small texts keep their capacity, so that a
  // request does not allocate what the last one already had; larger ones and form values go.
  void Clear();
  bool operator==(const Request&) const = default;
};

}  // namespace http
