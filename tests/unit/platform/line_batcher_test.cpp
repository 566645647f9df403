/*
 * Tests how lines from many threads are gathered into few writes, and how a thread can keep its
 * own lines back until it flushes. The tests replace the output with Recorder::Sink, which stores
 * each write, and can stall it with a gate to create the moment when a write is under way.
 * Recorder's state is shared by the tests, so each of them begins with Reset. A test that uses the
 * gate sets it before the first write and waits for in_sink to rise before it goes on.
 */
#include "platform/line_batcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The sink sees one caller at a time; it records each write and flags any overlap.
struct Recorder {
  // Static because Sink receives nothing but the bytes and has no object to record into.
  static inline std::mutex mutex;
  static inline std::vector<std::string> writes;
  static inline std::atomic<int> in_sink{0};
  static inline std::atomic<bool> overlapped{false};
  static inline std::shared_future<void> gate;  // when valid, each write waits for it

  // To be called while no write is under way, since Sink reads gate without the mutex. in_sink is
  // not reset: it falls back to zero as the writes end.
  static void Reset() {
    std::lock_guard lock(mutex);
    writes.clear();
    overlapped = false;
    gate = {};
  }
  static void Sink(std::string_view bytes) noexcept {
    // fetch_add gives the count before this call, so anything but 0 means another caller is
    // inside. It rises before the wait at the gate, which lets a test see that a stalled write has
    // begun.
    if (in_sink.fetch_add(1) != 0) overlapped = true;
    if (gate.valid()) gate.wait();
    std::this_thread::yield();  // give other threads the time to leave lines behind
    {
      std::lock_guard lock(mutex);
      writes.emplace_back(bytes);
    }
    in_sink.fetch_sub(1);
  }
  static std::string All() {
    std::lock_guard lock(mutex);
    std::string all;
    for (const auto& write : writes) all += write;
    return all;
  }
};

TEST(LineBatcher, AloneALineIsWrittenBeforeWriteReturns) {
  Recorder::Reset();
  platform::LineBatcher lines(Recorder::Sink);
  lines.Write("first\n");
  EXPECT_EQ(Recorder::All(), "first\n");
  lines.Write("second\n");
  EXPECT_EQ(Recorder::writes, (std::vector<std::string>{"first\n", "second\n"}));
}

TEST(LineBatcher, ConcurrentLinesArriveWholeOnceAndInEachThreadsOrder) {
  Recorder::Reset();
  platform::LineBatcher lines(Recorder::Sink);
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  {
    // The threads are joined as this block ends. A line that one thread left for another to write
    // is out by then too, so the recorder can be read without its mutex.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i)
          lines.Write("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n");
      });
  }
  EXPECT_FALSE(Recorder::overlapped);
  std::map<int, int> next_line;  // per thread
  for (const std::string& write : Recorder::writes) {
    ASSERT_FALSE(write.empty());
    // A write may carry several lines but must end with a whole one.
    ASSERT_EQ(write.back(), '\n') << "a write that ends inside a line";
  }
  const std::string all = Recorder::All();
  size_t start = 0;
  int count = 0;
  while (start < all.size()) {
    const size_t end = all.find('\n', start);
    int thread = -1;
    int line = -1;
    ASSERT_EQ(std::sscanf(all.c_str() + start, "thread %d line %d", &thread, &line), 2);
    // A new thread's entry starts at 0, so its lines must read 0, 1, 2 and so on; a lost, repeated
    // or swapped line breaks the run. Only losses at a thread's end escape this, and the count of
    // 16000 below finds those.
    EXPECT_EQ(line, next_line[thread]++) << "thread " << thread;
    start = end + 1;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(LineBatcher, LinesLeftDuringAWriteWaitOnceTheLimitIsReached) {
  Recorder::Reset();
  std::promise<void> open_gate;
  // Set before the batcher gets its first line, so that the first write is sure to stall.
  Recorder::gate = open_gate.get_future().share();
  platform::LineBatcher lines(Recorder::Sink, 10);

  // This thread has to be inside the sink before the other starts, or one of the other's lines
  // could become the stalled write.
  std::jthread writer([&] { lines.Write("held\n"); });
  while (Recorder::in_sink == 0) std::this_thread::yield();
  std::atomic<int> returned{0};
  std::jthread other([&] {
    for (const char* line : {"aaaa\n", "bbbb\n", "cccc\n"}) {
      lines.Write(line);
      ++returned;
    }
  });
  // Two lines fill the 10 bytes allowed; the third waits while the write is stalled.
  while (returned < 2) std::this_thread::yield();
  // Two returns alone prove nothing, as the third call may not have begun; the pause gives it time
  // to return too early.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(returned, 2);

  open_gate.set_value();
  // The lines left behind may be written by the first thread, so both are joined before the record
  // is read.
  other.join();
  writer.join();
  EXPECT_EQ(Recorder::All(), "held\naaaa\nbbbb\ncccc\n");
}

TEST(DeferredLines, LinesWaitForTheFlushAndLeaveInOneWrite) {
  Recorder::Reset();
  platform::LineBatcher lines(Recorder::Sink);
  int first_kept = 0;
  int written = 0;
  {
    EXPECT_FALSE(platform::DeferredLines::HeldOnThisThread());
    // The first callback tells that lines have begun to wait, the second that they have been
    // written.
    platform::DeferredLines deferred([&] { ++first_kept; }, [&] { ++written; });
    lines.Write("one\n");
    lines.Write("two\n");
    EXPECT_TRUE(Recorder::writes.empty());
    EXPECT_TRUE(platform::DeferredLines::HeldOnThisThread());
    EXPECT_EQ(first_kept, 1) << "told once for each run of kept lines";

    // Another thread's line does not wait for them.
    std::jthread([&] { lines.Write("other\n"); }).join();
    EXPECT_EQ(Recorder::writes, (std::vector<std::string>{"other\n"}));
    deferred.Flush();
    EXPECT_EQ(Recorder::writes, (std::vector<std::string>{"other\n", "one\ntwo\n"}));
    EXPECT_FALSE(platform::DeferredLines::HeldOnThisThread());
    EXPECT_EQ(written, 1);
    deferred.Flush();  // nothing left: no empty write
    EXPECT_EQ(Recorder::writes.size(), 2u);
    EXPECT_EQ(written, 1);

    lines.Write("three\n");
    EXPECT_EQ(first_kept, 2);
    deferred.Flush();
    EXPECT_EQ(Recorder::writes.back(), "three\n");

    // Left without a flush, so that the end of the block has to write it.
    lines.Write("four\n");
  }
  EXPECT_EQ(Recorder::All(), "other\none\ntwo\nthree\nfour\n") << "the last line at the end";
}

TEST(DeferredLines, ManyWaitingLinesAreWrittenAtOnce) {
  Recorder::Reset();
  platform::LineBatcher lines(Recorder::Sink);
  platform::DeferredLines deferred;
  const std::string line(1000, 'x');
  // A line takes 1001 bytes with its end. 65 of them make 65065, still within 65536; the 66th
  // makes 66066, which forces the one write that carries them all.
  for (int i = 0; i < 66; ++i) lines.Write(line + "\n");
  EXPECT_EQ(Recorder::writes.size(), 1u) << "64 KiB kept at most";
  EXPECT_EQ(Recorder::All().size(), 66u * 1001);
}

TEST(DeferredLines, AFlushThatFindsAWriteUnderWayIsConfirmedOnceItsLinesAreOut) {
  // The writing thread writes the flushed lines; the flushing thread goes on, and learns when
  // they are out, so that a reply sent after that never precedes its lines.
  Recorder::Reset();
  std::promise<void> open_gate;
  Recorder::gate = open_gate.get_future().share();
  platform::LineBatcher lines(Recorder::Sink);
  std::jthread writer([&] { lines.Write("held\n"); });
  while (Recorder::in_sink == 0) std::this_thread::yield();
  int written = 0;
  {
    platform::DeferredLines deferred({}, [&] { ++written; });
    lines.Write("a\n");
    lines.Write("b\n");
    // Returns although the gate is closed: the lines pass to the thread that is stuck in the sink,
    // and waiting for it here would block the test for good.
    deferred.Flush();
    EXPECT_EQ(written, 0);
    EXPECT_TRUE(platform::DeferredLines::HeldOnThisThread()) << "handed over, not yet out";
    // True while the handed-over lines are still on their way; false once they are out, which is
    // also when the written callback has run.
    EXPECT_TRUE(deferred.Confirm());
    open_gate.set_value();
    // The join makes sure that the writer has finished both writes before Confirm is asked again.
    writer.join();
    EXPECT_EQ(Recorder::All(), "held\na\nb\n");
    EXPECT_FALSE(deferred.Confirm());
    EXPECT_EQ(written, 1);
    EXPECT_FALSE(platform::DeferredLines::HeldOnThisThread());
    lines.Write("c\n");
  }
  EXPECT_EQ(written, 2) << "the last lines, written as the object goes";
  EXPECT_EQ(Recorder::writes, (std::vector<std::string>{"held\n", "a\nb\n", "c\n"}));
  EXPECT_FALSE(Recorder::overlapped);
}

}  // namespace
