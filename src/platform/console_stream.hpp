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
  // Writes all of the bytes at once and returns true, or writes none and returns false where
  // that could wait for the console; called on the thread that hands the lines over.
  using TrySink = bool (*)(std::string_view bytes) noexcept;
  using Written = boost::asio::any_completion_handler<void()>;

  // At most cap bytes of lines wait in the stream's buffer, besides the write under way; lines
  // handed over past it wait in the buffer they came in until their turn.
  // Lines go through try_sink at once, on the thread that hands them over, where the writer
  // holds none and they are at most kDirectBytes: the common case then needs no thread switch.
  ConsoleStream(Sink sink, std::size_t cap, TrySink try_sink = nullptr);
  static constexpr std::size_t kDirectBytes = 4096;  // what a pipe takes whole or not at all
  // Writes what was handed over, then ends the thread.
  ~ConsoleStream();
  ConsoleStream(const ConsoleStream&) = delete;
  ConsoleStream& operator=(const ConsoleStream&) = delete;

  // Takes the lines, leaving the string empty: they go out whole, in one write, after every line
  // that waits for the writer. Returns the stream's position at their end (0 when they are
  // written already), never waiting.
  std::uint64_t Hand(std::string& lines);
  // Writes lines through try_sink and returns true where Hand would; else writes nothing.
  // Writes taken at once may run side by side on several threads, each whole; never beside the
  // writer's, which could be cut up in a pipe, nor ahead of lines that wait for it.
  bool WriteAtOnce(std::string_view lines);
  // Whether the stream is written up to end, a position Hand returned.
  bool IsWritten(std::uint64_t end) const {
    return written_.load(std::memory_order_acquire) >= end;
  }
  // Calls written once the stream is written up to end: on the writer's thread, or at once on
  // this one where it already is.
  void WhenWritten(std::uint64_t end, Written written);

  // Returns once the stream is written up to end, and what waited for it there has been called.
  void AwaitWritten(std::uint64_t end);
  // The same for everything handed over so far.
  void Flush();

 private:
  void Run();
  // After a write up to end: calls what waited for it, then gives the pen back.
  void Finish(std::unique_lock<std::mutex>& lock, std::uint64_t end);

  const Sink sink_;
  const TrySink try_sink_;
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
  // The writer holds lines or writes; no write is taken at once meanwhile.
  std::atomic<bool> busy_{false};
  std::atomic<int> writing_at_once_{0};  // writes through try_sink_ under way
  bool stopping_ = false;
  std::thread thread_;  // last: started once the rest is in place
};

}  // namespace platform
