#include "platform/console_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records each write; while closed, each write waits for it to open, as a stalled console does.
struct Recorder {
  static inline std::mutex mutex;
  static inline std::vector<std::string> writes;
  static inline std::promise<void> opened;
  static inline std::shared_future<void> gate;
  static inline std::atomic<int> entered{0};  // writes begun

  static void Close() {
    std::lock_guard lock(mutex);
    writes.clear();
    opened = {};
    gate = opened.get_future().share();
  }
  static void Open() { opened.set_value(); }
  static void Sink(std::string_view bytes) noexcept {
    ++entered;
    gate.wait();
    std::lock_guard lock(mutex);
    writes.emplace_back(bytes);
  }
  static std::vector<std::string> Writes() {
    std::lock_guard lock(mutex);
    return writes;
  }
};

// A write taken at once, recorded beside the writer's: takes all, or every other one, as a pipe
// that has room only now and then.
struct AtOnce {
  static inline std::atomic<int> calls{0};
  static bool Record(std::string_view bytes) {
    std::lock_guard lock(Recorder::mutex);
    Recorder::writes.emplace_back(bytes);
    return true;
  }
  static bool All(std::string_view bytes) noexcept { return Record(bytes); }
  static bool EveryOther(std::string_view bytes) noexcept {
    return calls++ % 2 == 0 && Record(bytes);
  }
};

// What was written holds each of threads' lines "T I" for I up to lines, once, in order.
void ExpectEveryThreadsLinesInOrder(int threads, int lines) {
  std::string all;
  for (const std::string& write : Recorder::Writes()) all += write;
  std::vector<int> next(threads, 0);
  std::size_t at = 0;
  while (at < all.size()) {
    const std::size_t end = all.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = all.substr(at, end - at);
    const int t = std::stoi(line);
    ASSERT_EQ(line, std::to_string(t) + " " + std::to_string(next[t]++));
    at = end + 1;
  }
  EXPECT_EQ(next, std::vector<int>(threads, lines));
}

std::string Hand(platform::ConsoleStream& stream, std::string lines) {
  std::string given = lines;
  stream.Hand(lines);
  EXPECT_TRUE(lines.empty());
  return given;
}

TEST(ConsoleStream, HandingOverNeverWaitsAndLinesLeaveInOrderWholeOncePerWrite) {
  Recorder::Close();
  std::atomic<int> called{0};
  {
    platform::ConsoleStream stream(Recorder::Sink, 64);
    // The writer takes the first lines and waits inside its write; the rest wait behind it, the
    // last ones past the cap in their own buffers.
    std::string first_line = "first\n";
    const std::uint64_t first = stream.Hand(first_line);
    std::vector<std::uint64_t> ends;
    std::vector<std::string> handed;
    for (int i = 0; i < 20; ++i) {
      std::string lines =
          "request " + std::to_string(i) + " a\nrequest " + std::to_string(i) + " b\n";
      handed.push_back(lines);
      ends.push_back(stream.Hand(lines));
    }
    std::string huge(1000, 'h');
    huge += '\n';
    handed.push_back(huge);
    std::string huge_lines = huge;
    ends.push_back(stream.Hand(huge_lines));
    EXPECT_FALSE(stream.IsWritten(first));
    for (std::uint64_t end : ends) stream.WhenWritten(end, [&] { ++called; });
    EXPECT_EQ(called, 0);
    Recorder::Open();
    stream.Flush();
    EXPECT_TRUE(stream.IsWritten(ends.back()));
    EXPECT_EQ(called, static_cast<int>(ends.size()));

    const std::vector<std::string> writes = Recorder::Writes();
    std::string all;
    for (const std::string& write : writes) {
      all += write;
      EXPECT_LE(write.size(), huge.size());  // the buffer holds up to its cap, or one hand-over
    }
    std::string want = "first\n";
    for (const std::string& lines : handed) want += lines;
    EXPECT_EQ(all, want);
    EXPECT_GT(writes.size(), 2u);             // past the cap, not all in one write
    EXPECT_LT(writes.size(), handed.size());  // but many lines in each
    // Each hand-over's lines lie inside one write.
    std::size_t at = std::string("first\n").size();
    std::vector<std::size_t> write_ends;
    std::size_t sum = 0;
    for (const std::string& write : writes) write_ends.push_back(sum += write.size());
    for (const std::string& lines : handed) {
      const std::size_t begin = at, end = at + lines.size();
      bool inside = false;
      std::size_t write_begin = 0;
      for (std::size_t write_end : write_ends) {
        inside = inside || (write_begin <= begin && end <= write_end);
        write_begin = write_end;
      }
      EXPECT_TRUE(inside) << lines;
      at = end;
    }
  }
}

TEST(ConsoleStream, AWaiterForLinesWrittenAlreadyIsCalledAtOnce) {
  Recorder::Close();
  Recorder::Open();
  platform::ConsoleStream stream(Recorder::Sink, 1024);
  std::string line = "line\n";
  const std::uint64_t end = stream.Hand(line);
  stream.AwaitWritten(end);
  bool called = false;
  stream.WhenWritten(end, [&] { called = true; });
  EXPECT_TRUE(called);
  EXPECT_TRUE(stream.IsWritten(0));  // nothing handed over is written from the start
}

TEST(ConsoleStream, WhatIsHandedOverIsWrittenBeforeTheStreamGoes) {
  Recorder::Close();
  std::thread opener;
  {
    platform::ConsoleStream stream(Recorder::Sink, 16);
    for (int i = 0; i < 100; ++i) Hand(stream, "line " + std::to_string(i) + "\n");
    opener = std::thread([] { Recorder::Open(); });
  }
  opener.join();
  std::string all;
  for (const std::string& write : Recorder::Writes()) all += write;
  std::string want;
  for (int i = 0; i < 100; ++i) want += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(all, want);
}

TEST(ConsoleStream, LinesWrittenAtOnceNeverOvertakeLinesThatWait) {
  Recorder::Close();
  Recorder::Open();
  {
    platform::ConsoleStream stream(Recorder::Sink, 1 << 20, AtOnce::All);
    std::string warm = "warm\n";
    stream.Hand(warm);
    stream.Flush();  // the writer waits for lines from here on
    Recorder::Close();
    std::string first = "first\n";
    EXPECT_TRUE(stream.IsWritten(stream.Hand(first)));  // the stream was idle
    // Too large to be taken at once: the writer takes it and waits inside its write.
    std::string large(platform::ConsoleStream::kDirectBytes + 1, 'x');
    large.back() = '\n';
    const std::string large_copy = large;
    const int begun = Recorder::entered;
    stream.Hand(large);
    while (Recorder::entered == begun) std::this_thread::yield();
    std::string after = "after\n";
    EXPECT_FALSE(stream.IsWritten(stream.Hand(after)));
    Recorder::Open();
    stream.Flush();
    std::string all;
    for (const std::string& write : Recorder::Writes()) all += write;
    EXPECT_EQ(all, "first\n" + large_copy + "after\n");
  }
}

// Threads' lines in their order, some written at once by the thread, others by the writer.
class ConcurrentHands : public testing::TestWithParam<platform::ConsoleStream::TrySink> {};

INSTANTIATE_TEST_SUITE_P(ConsoleStream, ConcurrentHands,
                         testing::Values(nullptr, &AtOnce::EveryOther));

TEST_P(ConcurrentHands, KeepEachThreadsOrder) {
  Recorder::Close();
  Recorder::Open();
  constexpr int kThreads = 8, kLines = 500;
  {
    platform::ConsoleStream stream(Recorder::Sink, 256, GetParam());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&stream, t] {
        for (int i = 0; i < kLines; ++i) {
          std::string lines = std::to_string(t) + " " + std::to_string(i) + "\n";
          stream.Hand(lines);
        }
      });
    for (auto& thread : threads) thread.join();
    stream.Flush();
  }
  ExpectEveryThreadsLinesInOrder(kThreads, kLines);
}

// Threads writing at once side by side, every write taken: every line comes out, once, in each
// thread's order.
TEST(ConsoleStream, WritesTakenAtOnceSideBySideLoseNoLine) {
  Recorder::Close();
  Recorder::Open();
  constexpr int kThreads = 8, kLines = 20000;
  {
    platform::ConsoleStream stream(Recorder::Sink, 1 << 20, AtOnce::All);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&stream, t] {
        std::string pass;
        for (int i = 0; i < kLines; ++i) {
          pass += std::to_string(t) + " " + std::to_string(i) + "\n";
          if (i % 7 == 6) stream.Hand(pass);  // a pass ends
        }
        stream.Hand(pass);
      });
    for (auto& thread : threads) thread.join();
    stream.Flush();
  }
  ExpectEveryThreadsLinesInOrder(kThreads, kLines);
}

// A pipe could cut the writer's long write up around a write taken at once beside it.
TEST(ConsoleStream, TheWriterWaitsForWritesTakenAtOnceUnderWay) {
  Recorder::Close();
  Recorder::Open();
  static std::promise<void> inside, leave;
  inside = {};
  leave = {};
  auto slow = [](std::string_view bytes) noexcept {
    inside.set_value();
    leave.get_future().wait();
    return AtOnce::Record(bytes);
  };
  {
    platform::ConsoleStream stream(Recorder::Sink, 1 << 20, slow);
    std::thread at_once([&] {
      std::string short_line = "at once\n";
      EXPECT_TRUE(stream.IsWritten(stream.Hand(short_line)));
    });
    inside.get_future().wait();
    std::string long_line(platform::ConsoleStream::kDirectBytes + 1, 'w');
    long_line.back() = '\n';
    const std::string long_copy = long_line;
    const int begun = Recorder::entered;
    const std::uint64_t end = stream.Hand(long_line);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Recorder::entered, begun);  // not begun beside the write at once
    leave.set_value();
    at_once.join();
    stream.AwaitWritten(end);
    const std::vector<std::string> writes = Recorder::Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], "at once\n");
    EXPECT_EQ(writes[1], long_copy);
  }
}

}  // namespace
