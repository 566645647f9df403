/*
 * Sends one form POST to a loopback address and reports the head of the answer or the reason there
 * was none. PostForm builds the endpoints and the request, then runs the Deliver coroutine on an
 * io_context of its own, which makes the asynchronous steps one blocking call. Deliver connects,
 * writes and reads in that order and records its outcome in the Delivery that PostForm returns.
 */
#include "sandbox/notifier.hpp"

#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

namespace sandbox {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
// Makes each awaited operation return its error code as the first tuple element instead of
// throwing it.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Words the expected failures for the console; the timeout is passed in only to be named in the
// text. Other errors keep the library's message.
std::string FailureText(const boost::system::error_code& error, std::chrono::seconds timeout) {
  if (error == beast::error::timeout)
    return "no answer within " + std::to_string(timeout.count()) + " s";
  if (error == bhttp::error::end_of_stream || error == asio::error::eof ||
      error == bhttp::error::partial_message)
    return "the merchant closed the connection without answering";
  return error.message();
}

asio::awaitable<void> Deliver(beast::tcp_stream& stream, std::vector<tcp::endpoint> endpoints,
                              bhttp::request<bhttp::string_body>& request,
                              std::chrono::seconds timeout, Delivery& delivery) {
  // Set once, so the one deadline covers connecting, writing and reading together. Setting it
  // again before each step would allow up to three times the timeout.
  stream.expires_after(timeout);
  auto [connect_error, connected] = co_await stream.async_connect(endpoints, kNoThrow);
  if (connect_error) {
    delivery.failure = FailureText(connect_error, timeout);
    co_return;
  }
  auto [write_error, written] = co_await bhttp::async_write(stream, request, kNoThrow);
  if (write_error) {
    delivery.failure = FailureText(write_error, timeout);
    co_return;
  }
  beast::flat_buffer buffer;
  // Only the header is read, so the size or slowness of the merchant's body does not matter.
  bhttp::response_parser<bhttp::empty_body> parser;
  auto [read_error, read] = co_await bhttp::async_read_header(stream, buffer, parser, kNoThrow);
  if (read_error) {
    delivery.failure = FailureText(read_error, timeout);
    co_return;
  }
  delivery.answered = true;
  delivery.status = parser.get().result_int();
  delivery.reason = std::string(parser.get().reason());
}

}  // namespace

Delivery PostForm(const HttpUrl& url, std::string_view body, std::chrono::seconds timeout) {
  Delivery delivery;
  std::vector<tcp::endpoint> endpoints;
  for (const auto& address : LoopbackAddresses(url.host)) endpoints.emplace_back(address, url.port);
  if (endpoints.empty()) {
    delivery.failure = "not an address on this machine";
    return delivery;
  }

  bhttp::request<bhttp::string_body> request{bhttp::verb::post, url.target, 11};
  request.set(bhttp::field::host, url.authority);
  request.set(bhttp::field::user_agent, "paydesk-sandbox");
  request.set(bhttp::field::content_type, "application/x-www-form-urlencoded");
  request.set(bhttp::field::connection, "close");
  request.body() = std::string(body);
  // Derives Content-Length from the body, so it has to come after the body is set.
  request.prepare_payload();

  asio::io_context context;
  beast::tcp_stream stream(context);
  // The coroutine refers to the stream, request and delivery in this frame. That holds because
  // run() returns only when the coroutine has no work left, before these locals are destroyed.
  asio::co_spawn(context, Deliver(stream, std::move(endpoints), request, timeout, delivery),
                 asio::detached);
  context.run();
  return delivery;
}

}  // namespace sandbox
