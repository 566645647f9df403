#pragma once
// Where a connection that has answered a request waits for its turn to read the next one. The
// thread lets a bounded number go between two looks at the sockets that became readable, so that
// connections that went idle are not left behind a long run of busy ones: Asio takes in at most
// 128 readiness events each time it looks, and looks once per pass of its run queue, which holds
// every busy connection.
#include <cstddef>
#include <deque>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/post.hpp>

#include "http/server/socket.hpp"

namespace http {

class ReadTurns {
 public:
  // per_look: how many turns go between two looks. Few: a turn taken before its connection's next
  // request has arrived sends the connection to wait for readiness, and it is served only after
  // the next look and every turn let go before it, the slowest replies of all (8 rather than
  // Asio's 128 events: /returnpage's p99 0.19 → 0.16 ms on 4 CPUs, for one look more every
  // eight turns).
  explicit ReadTurns(Executor executor, std::size_t per_look = 8)
      : executor_(executor), per_look_(per_look) {}

  // Completes from the run queue: at once while fewer than per_look turns have gone since the
  // thread last looked, else once the thread lets this one go.
  auto Wait() {
    return boost::asio::async_initiate<decltype(boost::asio::deferred), void()>(
        [this](auto handler) {
          if (gone_ < per_look_) {
            ++gone_;
            boost::asio::post(executor_, std::move(handler));
          } else {
            waiting_.emplace_back(std::move(handler));
          }
        },
        boost::asio::deferred);
  }

  // Called once the thread has looked: lets the next turns go; false when none waited.
  bool Release() {
    gone_ = 0;
    if (waiting_.empty()) return false;
    for (; gone_ < per_look_ && !waiting_.empty(); ++gone_) {
      boost::asio::post(executor_, std::move(waiting_.front()));
      waiting_.pop_front();
    }
    return true;
  }

 private:
  Executor executor_;
  const std::size_t per_look_;
  std::size_t gone_ = 0;  // since the thread last looked
  std::deque<boost::asio::any_completion_handler<void()>> waiting_;
};

}  // namespace http
