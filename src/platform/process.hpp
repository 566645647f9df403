#pragma once
#include <functional>
#include <memory>

namespace platform {

// A reader that went away (a closed console pipe, a vanished client) makes writes fail instead
// of ending the process.
void IgnoreBrokenPipes();

// Raises the soft limit on open descriptors to the hard limit, so that connections are limited
// by what the system allows rather than by the usual default of 1024, and has the descriptor
// table sized for it (up to 65,536) while the process has one thread. Nothing on Windows.
void RaiseDescriptorLimit();

// Has buffers of 128 KiB or more (a large form body, a long console line) mapped from the system
// each on its own, so that they go back to it when freed: after a burst of large requests the
// allocator's pools keep none of them. Windows' heap does so for large blocks already.
void ReturnLargeBuffersToSystem();

// Watches for the requests to end the process: SIGINT and SIGTERM on POSIX; Ctrl+C, Ctrl+Break
// and the console's close, log-off and shutdown events on Windows. Made first in the program,
// before any other thread starts, so that every thread has the signals blocked and they reach
// the watch alone.
class TerminationWatch {
 public:
  TerminationWatch();
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

  // Calls on_request on a thread of its own at the first request, or at once if one came
  // already; the program then winds down and calls End.
  void OnRequest(std::function<void()> on_request);
  // Whether a request to end came.
  bool requested() const;
  // Ends the process as the request would have without the watch (by the signal on POSIX).
  [[noreturn]] void End();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform
