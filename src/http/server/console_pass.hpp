#pragma once
// The console lines of a serving thread's requests over one pass of its ready work: written at
// the pass's end, in one write for each stream where the stream takes it at once (else handed to
// the stream's writer), so that a pass costs a write or two and no lock per request. A pass's
// lines past what a stream takes at once go in pieces of whole requests' lines, and a long pass
// ends early, after a number of requests. Each request's reply waits for its pass to be written.
// Used on its thread alone.
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/deferred.hpp>

#include "http/server/socket.hpp"
#include "platform/console.hpp"

namespace http {

class ConsolePass {
 public:
  explicit ConsolePass(Executor home) : home_(home) {}
  ConsolePass(const ConsolePass&) = delete;
  ConsolePass& operator=(const ConsolePass&) = delete;

  // Takes the lines held (leaving them empty); returns the pass they go out with, 0 for none.
  std::uint64_t Keep(platform::HeldLines& held);
  bool IsWritten(std::uint64_t pass) const { return written_ >= pass; }
  // Completes on the thread once pass is written.
  auto Written(std::uint64_t pass) {
    return boost::asio::async_initiate<decltype(boost::asio::deferred), void()>(
        [this, pass](auto handler) { waiting_.emplace_back(pass, std::move(handler)); },
        boost::asio::deferred);
  }
  // Ends the pass: its lines are written, or handed over, and the next pass begins.
  void End();

 private:
  // Resumes what waits for passes up to pass.
  void Done(std::uint64_t pass);

  Executor home_;
  std::string out_;  // the pass's lines not yet handed over
  std::string err_;
  std::uint64_t out_end_ = 0;  // where the pass's lines handed over end on each stream
  std::uint64_t err_end_ = 0;
  std::size_t requests_ = 0;   // whose lines the pass under way holds
  std::uint64_t current_ = 1;  // the pass under way
  std::uint64_t written_ = 0;  // passes up to it are written
  // In pass order.
  std::deque<std::pair<std::uint64_t, boost::asio::any_completion_handler<void()>>> waiting_;
};

}  // namespace http
