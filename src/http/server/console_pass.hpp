#pragma once
// The console lines of a serving thread's requests over one pass of its ready work: written at
// the pass's end, in one write for each stream where the stream takes it at once (else handed to
// the stream's writer), so that a pass costs a write or two and no lock per request. A pass's
// lines past what a stream takes at once go in pieces of whole requests' lines, and a long pass
// ends early, after a number of requests. Each request's reply waits for its pass to be written
// on the streams the request printed on, and on no other. Used on its thread alone.
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/deferred.hpp>

#include "http/server/socket.hpp"
#include "platform/console.hpp"

namespace http {

class ConsolePass {
 public:
  // Where a request's lines went: its pass, and the streams it printed on.
  struct Ticket {
    std::uint64_t pass = 0;  // 0: it printed nothing
    bool out = false;
    bool err = false;
  };

  explicit ConsolePass(Executor home) : home_(home) {}
  ConsolePass(const ConsolePass&) = delete;
  ConsolePass& operator=(const ConsolePass&) = delete;

  // Takes the lines held, leaving them empty.
  Ticket Keep(platform::HeldLines& held);
  bool IsWritten(const Ticket& ticket) const;
  // Completes on the thread once the ticket's lines are written.
  auto Written(Ticket ticket) {
    return boost::asio::async_initiate<decltype(boost::asio::deferred), void()>(
        [this, ticket](auto handler) { Wait(ticket, std::move(handler)); }, boost::asio::deferred);
  }
  // Ends the pass: its lines are written, or handed over, and the next pass begins.
  void End();

 private:
  using Handler = boost::asio::any_completion_handler<void()>;
  // A stream's part of the passes.
  struct Part {
    platform::ConsoleStream& stream;
    std::string lines;                  // the pass's lines not yet handed over
    std::uint64_t end = 0;              // where the pass's lines handed over end on the stream
    std::set<std::uint64_t> unwritten;  // ended passes whose lines wait for the stream's writer
  };
  struct Waiting {
    Ticket ticket;
    Handler handler;
  };
  using Groups = std::deque<std::pair<std::uint64_t, std::vector<Waiting>>>;

  void Wait(const Ticket& ticket, Handler handler);
  // At the end of pass: its lines out of part, and what they wait for.
  void HandOver(Part& part, std::uint64_t pass);
  // The waits for pass, or where they would stand.
  Groups::iterator Group(std::uint64_t pass);
  // Resumes what waits for pass and is written.
  void Resume(std::uint64_t pass);

  Executor home_;
  Part out_{platform::StandardOutput(), {}, 0, {}};
  Part err_{platform::StandardError(), {}, 0, {}};
  std::size_t requests_ = 0;   // whose lines the pass under way holds
  std::uint64_t current_ = 1;  // the pass under way
  Groups waiting_;             // by pass, in order
};

}  // namespace http
