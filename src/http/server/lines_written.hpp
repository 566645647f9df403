#pragma once
// Where a reply waits for the console lines held on its thread: the thread writes them in one go
// once its ready work is done, and no reply leaves before the lines of its request.
#include <cstddef>

#include <boost/asio/steady_timer.hpp>

#include "http/server/socket.hpp"

namespace http {

class LinesWritten {
 public:
  explicit LinesWritten(Executor executor) : signal_(executor, Timer::time_point::max()) {}

  // Completes once the thread's lines held now have been written.
  auto Wait() {
    ++waiting_;
    return signal_.async_wait(kNoThrow);
  }

  // Called on the thread once it has written its lines.
  void Written() {
    if (waiting_ == 0) return;
    waiting_ = 0;
    signal_.cancel();
  }

 private:
  using Timer = boost::asio::steady_timer::rebind_executor<Executor>::other;

  Timer signal_;  // never expires: cancelling it is what completes the waits
  std::size_t waiting_ = 0;
};

}  // namespace http
