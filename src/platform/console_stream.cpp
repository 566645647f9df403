#include "platform/console_stream.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

namespace platform {
namespace {

// A buffer keeps at most this much room between bursts; a larger one goes back.
constexpr std::size_t kKeptCapacity = 64 * 1024;

// Where the calling thread gathers its wakes, the streams it owes one.
struct GatheredWakes {
  bool gathering = false;
  std::vector<ConsoleStream*> owed;
};
thread_local GatheredWakes gathered;

void Release(std::string& buffer) {
  buffer.clear();
  if (buffer.capacity() > kKeptCapacity) std::string().swap(buffer);
}

}  // namespace

ConsoleStream::ConsoleStream(Sink sink, std::size_t cap)
    : sink_(sink), cap_(cap), thread_([this] { Run(); }) {}

ConsoleStream::~ConsoleStream() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  thread_.join();
}

std::uint64_t ConsoleStream::Hand(std::string& lines) {
  std::unique_lock lock(mutex_);
  handed_ += lines.size();
  const std::uint64_t end = handed_;
  if (lines.empty()) return end;
  if (!queued_.empty() || pending_.size() + lines.size() > cap_)
    queued_.push_back(std::move(lines));  // its own buffer waits its turn, not copied
  else if (pending_.empty() && lines.size() > kKeptCapacity)
    pending_ = std::move(lines);
  else
    pending_.append(lines);
  lines.clear();
  if (!idle_) return end;
  if (gathered.gathering) {
    if (std::find(gathered.owed.begin(), gathered.owed.end(), this) == gathered.owed.end())
      gathered.owed.push_back(this);
    return end;
  }
  idle_ = false;
  lock.unlock();
  work_.notify_one();
  return end;
}

void ConsoleStream::GatherWakes() { gathered.gathering = true; }

void ConsoleStream::WakeWriters() {
  for (ConsoleStream* stream : gathered.owed) stream->Wake();
  gathered.owed.clear();
}

void ConsoleStream::Wake() {
  {
    std::lock_guard lock(mutex_);
    if (!std::exchange(idle_, false)) return;
  }
  work_.notify_one();
}

void ConsoleStream::WhenWritten(std::uint64_t end, Written written) {
  {
    std::lock_guard lock(mutex_);
    if (written_.load(std::memory_order_relaxed) < end) {
      waiting_.emplace_back(end, std::move(written));
      return;
    }
  }
  std::move(written)();
}

void ConsoleStream::AwaitWritten(std::uint64_t end) {
  std::unique_lock lock(mutex_);
  written_signal_.wait(lock, [&] { return completed_ >= end; });
}

void ConsoleStream::Flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t end = handed_;
  written_signal_.wait(lock, [&] { return completed_ >= end; });
}

void ConsoleStream::Run() {
  std::list<std::pair<std::uint64_t, Written>> done;
  std::unique_lock lock(mutex_);
  for (;;) {
    while (pending_.empty() && queued_.empty()) {
      if (stopping_) return;
      idle_ = true;
      work_.wait(lock);
    }
    if (!pending_.empty()) {
      batch_.swap(pending_);
    } else {
      batch_ = std::move(queued_.front());
      queued_.pop_front();
    }
    // What waited for room follows into the buffer, in order, as far as it goes.
    while (!queued_.empty() && pending_.size() + queued_.front().size() <= cap_) {
      if (pending_.empty())
        pending_.swap(queued_.front());
      else
        pending_.append(queued_.front());
      queued_.pop_front();
    }
    const std::uint64_t end = written_.load(std::memory_order_relaxed) + batch_.size();
    lock.unlock();
    sink_(batch_);
    Release(batch_);
    lock.lock();
    written_.store(end, std::memory_order_release);
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      auto next = std::next(it);
      if (it->first <= end) done.splice(done.end(), waiting_, it);
      it = next;
    }
    lock.unlock();
    for (auto& [at, written] : done) std::move(written)();
    done.clear();
    lock.lock();
    completed_ = end;
    written_signal_.notify_all();
  }
}

}  // namespace platform
