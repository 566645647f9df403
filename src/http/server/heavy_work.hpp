#pragma once
// A few threads shared by all connections for the requests a route marks as heavy (a large page,
// a long listing): while one runs there, its worker goes on serving its other connections.
#include <exception>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "http/router.hpp"
#include "http/server/socket.hpp"

namespace http {

class HeavyWork {
 public:
  explicit HeavyWork(unsigned threads = 2) : pool_(threads) {}

  // True when the request's handler is to run on the pool rather than on the connection's thread.
  static bool Wanted(const HeavyWork* heavy, const Route* route, const Request& req) {
    return heavy != nullptr && route != nullptr && route->heavy && route->heavy(req);
  }

  // Runs work on one of the pool's threads; the awaiting coroutine resumes on its own executor
  // once work has returned, and what work throws is thrown there.
  template <class Work>
  auto Run(Work& work) {
    namespace asio = boost::asio;
    return asio::async_initiate<decltype(asio::deferred), void(std::exception_ptr)>(
        [this, &work](auto handler) {
          auto home = asio::make_work_guard(asio::get_associated_executor(handler));
          asio::post(
              pool_, [&work, handler = std::move(handler), home = std::move(home)]() mutable {
                std::exception_ptr failure;
                try {
                  work();
                } catch (...) {
                  failure = std::current_exception();
                }
                asio::post(home.get_executor(),
                           [handler = std::move(handler), failure]() mutable { handler(failure); });
              });
        },
        asio::deferred);
  }

  // Waits for the work under way and drops what has not started.
  void Join() {
    pool_.stop();
    pool_.join();
  }

 private:
  boost::asio::thread_pool pool_;
};

}  // namespace http
