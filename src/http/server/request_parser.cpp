#include "http/server/request_parser.hpp"

#include <string_view>

#include <boost/beast/http/error.hpp>

#include "http/server/framing.hpp"

namespace http {
namespace {

namespace bhttp = boost::beast::http;

}  // namespace

std::size_t RequestParser::Put(boost::asio::const_buffer input, error_code& ec) {
  const bool in_body = is_header_done();
  // Beast's parser, once it has seen a whole last-chunk line, asserts (in debug builds) that it
  // is given five bytes or more from then on: such a line with less is left to wait for more,
  // which a whole message always brings.
  const std::string_view bytes(static_cast<const char*>(input.data()), input.size());
  if (in_body && chunked() && bytes.size() < 5 && bytes.starts_with('0') &&
      bytes.find("\r\n") != std::string_view::npos) {
    ec = bhttp::error::need_more;
    return 0;
  }
  took_chunk_line_ = false;
  std::size_t used = put(input, ec);
  if (ec && ec != bhttp::error::need_more) return used;
  // The parser takes a head only once all of it is buffered, so its raw bytes are all here to be
  // checked for the folding that the parser would quietly join.
  if (!in_body && is_header_done() && HasObsoleteLineFolding(bytes.substr(0, used))) {
    ec = bhttp::error::bad_value;
  } else if (in_body && took_chunk_line_ &&
             !ChunkLineAllowed(bytes.substr(0, used), header_limit_)) {
    ec = bhttp::error::bad_chunk;
  } else if (in_body && ec == bhttp::error::need_more && chunked() &&
             !ChunkedWaitAllowed(bytes.substr(used), header_limit_)) {
    ec = bhttp::error::bad_chunk;
  }
  return used;
}

void RequestParser::on_request_impl(boost::beast::http::verb, string_view method,
                                    string_view target, int version, error_code&) {
  request_.method.assign(method.data(), method.size());
  request_.target.assign(target.data(), target.size());
  request_.version = version;
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) {
  ec = bhttp::error::bad_method;  // never called for a request parser
}

void RequestParser::on_field_impl(boost::beast::http::field, string_view name, string_view value,
                                  error_code& ec) {
  // A trailer field is not merged into the head, where it would speak for fields the handler
  // trusts; it is only counted.
  if (is_header_done()) {
    if (++trailer_fields_ > kMaxTrailerFields) ec = bhttp::error::header_limit;
    return;
  }
  request_.headers.Add({name.data(), name.size()}, {value.data(), value.size()});
}

std::size_t RequestParser::on_body_impl(string_view body, error_code&) {
  if (sink_ != nullptr && !body.empty()) sink_->Feed({body.data(), body.size()});
  return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  return on_body_impl(body, ec);
}

}  // namespace http
