/*
 * Fills the Request from the parser's callbacks as the head is read, then hands body bytes,
 * chunked or not, to the sink. The views passed in last only for the call, so the method and
 * target are copied.
 */
#include "http/request_parser.hpp"

#include <boost/beast/http/error.hpp>

namespace http {

void RequestParser::on_request_impl(boost::beast::http::verb, string_view method,
                                    string_view target, int version, error_code&) {
  request_.method.assign(method.data(), method.size());
  request_.target.assign(target.data(), target.size());
  request_.version = version;
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) {
  ec = boost::beast::http::error::bad_method;  // never called for a request parser
}

void RequestParser::on_field_impl(boost::beast::http::field, string_view name, string_view value,
                                  error_code&) {
  request_.headers.Add({name.data(), name.size()}, {value.data(), value.size()});
}

std::size_t RequestParser::on_body_impl(string_view body, error_code&) {
  if (sink_ != nullptr && !body.empty()) sink_->Feed({body.data(), body.size()});
  // Counts as consumed even without a sink, so that an unwanted body is parsed past and discarded.
  return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  return on_body_impl(body, ec);
}

}  // namespace http
