#pragma once
// Whole lines from concurrent threads, handed to one writer at a time. A thread that finds no
// write under way writes its own line, then whatever the others left meanwhile; a thread that
// finds one under way leaves its line to that writer and goes on. Threads never wait on each
// other's writes, and under load many lines leave in one write.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

class LineBatcher {
 public:
  // Writes all of the bytes it is given, or gives up; never called by two threads at once. It
  // must not throw: the write under way would never end.
  using Sink = void (*)(std::string_view bytes) noexcept;
  // Once pending_limit bytes wait, further lines wait for the writer: a slow stream slows its
  // writers, as it would without batching, rather than falling ever further behind.
  explicit LineBatcher(Sink sink, std::size_t pending_limit = 256 * 1024);

  // Returns once the line is written, left to the thread that is writing, or (on a thread with
  // DeferredLines) left with that thread; either way it goes out whole, after the lines handed
  // over before it (on a thread with DeferredLines: after the lines that thread handed over).
  void Write(std::string_view line);

  // Whether the stream is written up to end, a position WriteNow returned.
  bool IsWritten(std::uint64_t end) const {
    return written_.load(std::memory_order_acquire) >= end;
  }

 private:
  friend class DeferredLines;

  // Held for the copy of one write's lines at most. A waiter spins rather than sleeps: a
  // sleeping waiter would cost its wake-up and two system calls, far more than the wait.
  class BriefLock {
   public:
    void lock() noexcept;
    void unlock() noexcept { locked_.clear(std::memory_order_release); }

   private:
    std::atomic_flag locked_;
  };

  // Returns where the line ends in the stream: once written_ reaches it, it is out.
  std::uint64_t WriteNow(std::string_view line);
  // With the lock held and writing_ set: writes what waits until nothing does.
  void WritePending(std::unique_lock<BriefLock>& lock);
  // Returns once the stream is written up to end, by this thread or the one writing.
  void AwaitWritten(std::uint64_t end) const;

  Sink sink_;
  const std::size_t pending_limit_;
  BriefLock lock_;
  bool writing_ = false;
  std::uint64_t handed_ = 0;               // bytes handed in so far
  std::atomic<std::uint64_t> written_{0};  // bytes written (or given up on) so far, in order
  std::string pending_;
  std::string batch_;  // the bytes being written, outside the lock
};

// While one lives on a thread, the lines that thread writes wait with it, to leave together at
// Flush: a server thread writes the lines of all the requests it served in one pass in one write,
// and holds their replies until they are out. The lines of one thread keep their order; those of
// different threads go out in the order the threads flush. They are written at once where many
// wait, and when the object goes.
class DeferredLines {
 public:
  // on_first_kept is called when a line is kept while none was: a server thread sets a timer
  // with it, so that lines do not wait long on a thread that stays busy. on_written is called
  // once the lines handed over by Flush are out.
  explicit DeferredLines(std::function<void()> on_first_kept = {},
                         std::function<void()> on_written = {});
  // Writes what is left, and returns once it is out.
  ~DeferredLines();
  DeferredLines(const DeferredLines&) = delete;
  DeferredLines& operator=(const DeferredLines&) = delete;

  // Hands the lines this thread left to their stream without waiting for another thread's write:
  // where none is under way they are written now, else that thread writes them, and a later
  // Confirm sees them out.
  void Flush();
  // Calls on_written once the lines handed over are out; true while they are not yet.
  bool Confirm();
  // Whether the calling thread has a DeferredLines with lines kept, or handed over and not out.
  static bool HeldOnThisThread();

 private:
  friend class LineBatcher;

  // Keeps the line for lines; false when it is to be written now.
  bool Leave(LineBatcher& lines, std::string_view line);

  std::function<void()> on_first_kept_;
  std::function<void()> on_written_;
  LineBatcher* waiting_ = nullptr;  // the stream of the lines kept since the last flush
  std::string kept_;
  LineBatcher* handed_to_ = nullptr;  // where lines were handed over and are not yet out
  std::uint64_t handed_end_ = 0;      // the stream's position that they end at
  DeferredLines* outer_;
};

}  // namespace platform
