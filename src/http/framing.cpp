#include "http/framing.hpp"

#include <boost/beast/http/rfc7230.hpp>

#include <vector>

namespace http {

bool HasObsoleteLineFolding(std::string_view raw_head) {
  // A field value never holds a CR, so a line break followed by white space inside the head can
  // only be a fold.
  for (std::size_t at = raw_head.find("\r\n"); at != std::string_view::npos;
       at = raw_head.find("\r\n", at + 2)) {
    if (at + 2 < raw_head.size() && (raw_head[at + 2] == ' ' || raw_head[at + 2] == '\t'))
      return true;
  }
  return false;
}

unsigned TransferEncodingRefusal(const Fields& headers, int version) {
  std::vector<std::string_view> values = headers.GetAll("Transfer-Encoding");
  if (values.empty()) return 0;
  if (version < 11) return 400;
  std::size_t codings = 0;
  std::size_t chunked = 0;
  bool chunked_last = false;
  for (std::string_view value : values) {
    for (auto coding : boost::beast::http::token_list(value)) {
      ++codings;
      chunked_last = EqualsIgnoreCase(coding, "chunked");
      if (chunked_last) ++chunked;
    }
  }
  if (!chunked_last || chunked > 1) return 400;
  return codings == 1 ? 0 : 501;
}

}  // namespace http
