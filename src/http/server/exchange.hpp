#pragma once
// The objects one request is served with, kept for reuse by the connections of a thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/form/body_reader.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/server/console_pass.hpp"
#include "http/server/request_parser.hpp"
#include "platform/console.hpp"

namespace http {

// Request and response objects kept for reuse by the connections of one thread, so that a
// request does not allocate what the last one already had: text buffers keep their capacity.
// Idle connections hold none; each thread keeps as many as it has requests in progress at once.
struct Exchange {
  Request req;
  Response res;
  std::optional<RequestParser> parser;
  std::optional<BodyReader> reader;
  std::string head;
  platform::HeldLines lines;  // the request's console lines
  ConsolePass::Ticket pass;   // how they went out with the serving thread's pass, if they did
  std::function<void(const std::string&)> on_write_error;  // the response's, while it is sent
};

class ExchangePool {
 public:
  std::unique_ptr<Exchange> Take() {
    if (free_.empty()) return std::make_unique<Exchange>();
    std::unique_ptr<Exchange> exchange = std::move(free_.back());
    free_.pop_back();
    return exchange;
  }

  // Clears the exchange for the next request and keeps it.
  void Give(std::unique_ptr<Exchange> exchange) {
    constexpr std::size_t kKeptHead = 4096;
    exchange->reader.reset();
    exchange->parser.reset();
    exchange->req.Clear();
    exchange->res.Clear();
    ClearForReuse(exchange->head, kKeptHead);
    ClearForReuse(exchange->lines.out, kKeptHead);
    ClearForReuse(exchange->lines.err, kKeptHead);
    exchange->lines.out_end = exchange->lines.err_end = 0;
    exchange->pass = {};
    exchange->on_write_error = nullptr;
    free_.push_back(std::move(exchange));
  }

 private:
  std::vector<std::unique_ptr<Exchange>> free_;
};

}  // namespace http
