#pragma once
// Parses a request head straight into a Request, and hands body bytes to a BodyReader as they
// arrive: no header container or body buffer of its own.
#include <boost/beast/http/basic_parser.hpp>

#include "http/body_reader.hpp"
#include "http/request.hpp"

namespace http {

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  explicit RequestParser(Request& request) : request_(request) {}

  // Where the body goes from now on; null discards it.
  void SetBodySink(BodyReader* sink) { sink_ = sink; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code&) override;
  void on_response_impl(int, string_view, int, error_code& ec) override;
  void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                     error_code&) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override;
  void on_finish_impl(error_code&) override {}

  Request& request_;
  BodyReader* sink_ = nullptr;
};

}  // namespace http
