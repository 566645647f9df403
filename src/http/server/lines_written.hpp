#pragma once
// Where a coroutine waits for the console lines it handed over: it is suspended, and its thread
// goes on serving, until the stream's writer posts it back.
#include <cstdint>

#include <boost/asio/async_result.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "platform/console.hpp"

namespace http {

// Completes on the awaiting coroutine's executor once stream is written up to end.
inline auto StreamWritten(platform::ConsoleStream& stream, std::uint64_t end) {
  namespace asio = boost::asio;
  return asio::async_initiate<decltype(asio::deferred), void()>(
      [&stream, end](auto handler) {
        auto home = asio::make_work_guard(asio::get_associated_executor(handler));
        stream.WhenWritten(end, [handler = std::move(handler), home = std::move(home)]() mutable {
          asio::post(home.get_executor(), std::move(handler));
        });
      },
      asio::deferred);
}

// Returns once the lines held has handed over are written, without waiting where they are.
template <class Executor>
boost::asio::awaitable<void, Executor> LinesWritten(const platform::HeldLines& held) {
  if (!platform::StandardOutput().IsWritten(held.out_end))
    co_await StreamWritten(platform::StandardOutput(), held.out_end);
  if (!platform::StandardError().IsWritten(held.err_end))
    co_await StreamWritten(platform::StandardError(), held.err_end);
}

}  // namespace http
