#include "http/request.hpp"

#include <utility>

namespace http {

void Request::Clear() {
  constexpr std::size_t kKeptText = 4096;
  ClearForReuse(method, kKeptText);
  ClearForReuse(target, kKeptText);
  ClearForReuse(path, kKeptText);
  ClearForReuse(raw_query, kKeptText);
  ClearForReuse(host, kKeptText);
  version = 11;
  headers.Clear();
  ClearForReuse(remote_address, kKeptText);
  query_values.Clear(kKeptText);
  query_malformed = false;
  // Exchanged, not assigned: assigning an empty text keeps the old one's buffer.
  if (!urlencoded_body_values.empty()) std::exchange(urlencoded_body_values, FormValues());
  if (!multipart_values.empty()) std::exchange(multipart_values, FormValues());
  raw_body.reset();
}

}  // namespace http
