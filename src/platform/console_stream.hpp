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
  // Lines handed over while no write is under way go through try_sink at once, with what is
  // pending, where that is at most kDirectBytes and try_sink takes them: the common case then
  // needs no thread switch.
  ConsoleStream(Sink sink, std::size_t cap, TrySink try_sink = nullptr);
  static constexpr std::size_t kDirectBytes = 4096;  // what a pipe takes whole or not at all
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
  // From now on, lines handed over on the calling thread wait until the thread calls
  // WakeWriters, which writes them at once where Hand would have, or wakes the writers: a server
  // thread writes once per pass over its ready work rather than once per request, and a switch to
  // the writer and back each time costs more still on few CPUs.
  static void GatherWakes();
  static void WakeWriters();

  // Returns once the stream is written up to end, and what waited for it there has been called.
  void AwaitWritten(std::uint64_t end);
  // The same for everything handed over so far.
  void Flush();

 private:
  void Run();
  // Remembers that the calling thread's pass owes this stream a write or a wake.
  void Owe();
  // At the end of a pass: writes what is pending at once where it may, or wakes the writer.
  void WriteOwed();
  // Wakes the writer if it sleeps, or owes it a wake where the thread gathers them.
  void WakeLocked(std::unique_lock<std::mutex>& lock);
  // Writes what is pending and lines through try_sink_ if it takes them; otherwise they lead
  // what is pending.
  void WriteDirect(std::unique_lock<std::mutex>& lock, std::string& lines, std::uint64_t end);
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
  // A write is under way, by the writer or through try_sink_; one at a time keeps the order.
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the rest is in place
};

}  // namespace platform
