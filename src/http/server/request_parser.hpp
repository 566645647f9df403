#pragma once
// Parses a request head straight into a Request, and hands body bytes to a BodyReader as they
// arrive: no header container or body buffer of its own.
#include <boost/beast/http/basic_parser.hpp>

#include "http/form/body_reader.hpp"
#include "http/request.hpp"

namespace http {

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  using error_code = boost::beast::error_code;

  explicit RequestParser(Request& request) : request_(request) {}

  // The limit on a head's bytes, which holds for a trailer section too.
  void header_limit(std::uint32_t limit) {
    basic_parser::header_limit(limit);
    header_limit_ = limit;
  }

  // Where the body goes from now on; null discards it.
  void SetBodySink(BodyReader* sink) { sink_ = sink; }

  // Feeds the parser as put does, and refuses what it would let through: a head with folded
  // lines, and in a chunked body a chunk-size line or trailer section past its cap (framing.hpp),
  // whether taken whole or held back waiting for its end. A chunked body is fed with eager off,
  // so that each put takes one chunk line at most.
  std::size_t Put(boost::asio::const_buffer input, error_code& ec);

 private:
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code&) override;
  void on_response_impl(int, string_view, int, error_code& ec) override;
  void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                     error_code&) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {
    took_chunk_line_ = true;
  }
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override;
  void on_finish_impl(error_code&) override {}

  Request& request_;
  BodyReader* sink_ = nullptr;
  std::size_t header_limit_ = 8192;  // the parser's default
  bool took_chunk_line_ = false;     // by the put in progress
  std::size_t trailer_fields_ = 0;
};

}  // namespace http
