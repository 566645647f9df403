#include "http/request.hpp"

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
  if (!urlencoded_body_values.empty()) urlencoded_body_values = FormValues();
  if (!multipart_values.empty()) multipart_values = FormValues();
  raw_body.reset();
}

}  // namespace http
