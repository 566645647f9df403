#pragma once
// One console stream's writer: a thread of its own writes the lines handed to it, in the order
// they were handed over, so that a thread that hands lines over waits for the console only if
// it asks to. Lines that arrive while a write is under way leave together in the next write.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>

namespace platform {

class ConsoleStream {
 public:
  // Writes all of the bytes it is given, or gives up; called on the writer's thread alone.
  using Sink = void (*)(std::string_view bytes) noexcept;
  using Written = boost::asio::any_completion_handler<void()>;

  // At most cap bytes of lines wait in the stream's buffer, besides the write under way; lines
  // handed over past it wait in the buffer they came in until their turn.
  ConsoleStream(Sink sink, std::size_t cap);
  // Writes what was handed over, then ends the thread.
  ~ConsoleStream();
  ConsoleStream(const ConsoleStream&) = delete;
  ConsoleStream& operator=(const ConsoleStream&) = delete;

  // Takes the lines, leaving the string empty: they go out whole, in one write, after every line
  // handed over before. Returns the stream's position at their end, never waiting.
  std::uint64_t Hand(std::string& lines);
  // Whether the stream is written up to end, a position Hand returned.
  bool IsWritten(std::uint64_t end) const {
    return written_.load(std::memory_order_acquire) >= end;
  }
  // Calls written once the stream is written up to end: on the writer's thread, or at once on
  // this one where it already is.
  void WhenWritten(std::uint64_t end, Written written);
  // From now on, lines handed over on the calling thread leave the writers asleep until the
  // thread calls WakeWriters: a server thread wakes them once per pass over its ready work rather
  // than once per request, which on few CPUs is a switch to the writer and back each time.
  static void GatherWakes();
  static void WakeWriters();

  // Returns once the stream is written up to end, and what waited for it there has been called.
  void AwaitWritten(std::uint64_t end);
  // The same for everything handed over so far.
  void Flush();

 private:
  void Run();
  void Wake();

  const Sink sink_;
  const std::size_t cap_;
  std::mutex mutex_;
  std::condition_variable work_;            // the writer waits on it for lines
  std::condition_variable written_signal_;  // AwaitWritten waits on it
  // In stream order: batch_ (being written), pending_ (copied, at most cap_), queued_ (each a
  // request's own buffer, moved in while pending_ was full).
  std::string batch_;
  std::string pending_;
  std::deque<std::string> queued_;
  // WhenWritten's, with their ends: in a list, as a handler is moved but never copied.
  std::list<std::pair<std::uint64_t, Written>> waiting_;
  std::uint64_t handed_ = 0;               // bytes handed over so far
  std::atomic<std::uint64_t> written_{0};  // bytes written (or given up on), in order
  std::uint64_t completed_ = 0;            // of them, those whose WhenWritten calls are made
  bool idle_ = false;                      // the writer waits for lines
  bool stopping_ = false;
  std::thread thread_;  // last: started once the rest is in place
};

}  // namespace platform
