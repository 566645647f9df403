#pragma once
// Whole lines from concurrent threads, handed to one writer at a time. A thread that finds no
// write under way writes its own line, then whatever the others left meanwhile; a thread that
// finds one under way leaves its line to that writer and goes on. Threads never wait on each
// other's writes, and under load many lines leave in one write.
#include <atomic>
#include <cstddef>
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
  explicit LineBatcher(Sink sink, std::size_t pending_limit = 64 * 1024);

  // Returns once the line is written or left to the thread that is writing; either way it goes
  // out whole and after every line handed over before it.
  void Write(std::string_view line);

 private:
  // Held for the copy of a line at most. A waiter spins rather than sleeps: a sleeping waiter
  // would cost its wake-up and two system calls, far more than the wait.
  class BriefLock {
   public:
    void lock() noexcept;
    void unlock() noexcept { locked_.clear(std::memory_order_release); }

   private:
    std::atomic_flag locked_;
  };

  Sink sink_;
  const std::size_t pending_limit_;
  BriefLock lock_;
  bool writing_ = false;
  std::string pending_;
  std::string batch_;  // the bytes being written, outside the lock
};

}  // namespace platform
