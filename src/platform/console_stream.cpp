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

ConsoleStream::ConsoleStream(Sink sink, std::size_t cap, TrySink try_sink)
    : sink_(sink), try_sink_(try_sink), cap_(cap), thread_([this] { Run(); }) {}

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
  if (try_sink_ != nullptr && !writing_ && queued_.empty() &&
      pending_.size() + lines.size() <= kDirectBytes) {
    if (!gathered.gathering) {
      WriteDirect(lock, lines, end);
      return end;
    }
    pending_.append(lines);  // written with the rest of the pass's lines at its end
    lines.clear();
    Owe();
    return end;
  }
  if (!queued_.empty() || pending_.size() + lines.size() > cap_)
    queued_.push_back(std::move(lines));  // its own buffer waits its turn, not copied
  else if (pending_.empty() && lines.size() > kKeptCapacity)
    pending_ = std::move(lines);
  else
    pending_.append(lines);
  lines.clear();
  WakeLocked(lock);
  return end;
}

// No write is under way: this thread takes the pen, and what is pending goes out with lines;
// then, a few rounds more, what other threads handed over meanwhile, which would otherwise wait
// for the writer's thread to wake. Whatever is left then, the writer is woken for.
void ConsoleStream::WriteDirect(std::unique_lock<std::mutex>& lock, std::string& lines,
                                std::uint64_t end) {
  constexpr int kRounds = 4;
  std::string batch;
  batch.swap(pending_);
  batch.append(lines);
  lines.clear();
  for (int round = 1;; ++round) {
    writing_ = true;
    lock.unlock();
    const bool wrote = try_sink_(batch);
    lock.lock();
    if (!wrote) {
      pending_.insert(0, batch);  // ahead of what others handed over meanwhile
      writing_ = false;
      break;
    }
    Finish(lock, end);
    if (round == kRounds || pending_.empty() || !queued_.empty() || pending_.size() > kDirectBytes)
      break;
    batch.clear();
    batch.swap(pending_);
    end = handed_;
  }
  // Woken now, not owed: this may be the pass's end already.
  if ((!pending_.empty() || !queued_.empty() || stopping_) && std::exchange(idle_, false)) {
    lock.unlock();
    work_.notify_one();
  }
}

void ConsoleStream::Finish(std::unique_lock<std::mutex>& lock, std::uint64_t end) {
  written_.store(end, std::memory_order_release);
  std::list<std::pair<std::uint64_t, Written>> done;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    auto next = std::next(it);
    if (it->first <= end) done.splice(done.end(), waiting_, it);
    it = next;
  }
  if (!done.empty()) {
    lock.unlock();
    for (auto& [at, written] : done) std::move(written)();
    lock.lock();
  }
  completed_ = end;
  writing_ = false;
  written_signal_.notify_all();
}

void ConsoleStream::WakeLocked(std::unique_lock<std::mutex>& lock) {
  if (!idle_) return;
  if (gathered.gathering) return Owe();
  idle_ = false;
  lock.unlock();
  work_.notify_one();
}

void ConsoleStream::GatherWakes() { gathered.gathering = true; }

void ConsoleStream::WakeWriters() {
  for (ConsoleStream* stream : gathered.owed) stream->WriteOwed();
  gathered.owed.clear();
}

void ConsoleStream::Owe() {
  if (std::find(gathered.owed.begin(), gathered.owed.end(), this) == gathered.owed.end())
    gathered.owed.push_back(this);
}

void ConsoleStream::WriteOwed() {
  std::unique_lock lock(mutex_);
  if (try_sink_ != nullptr && !writing_ && queued_.empty() && !pending_.empty() &&
      pending_.size() <= kDirectBytes) {
    std::string none;
    return WriteDirect(lock, none, handed_);
  }
  // Whoever writes now takes what is pending next, or wakes the writer for it.
  if (writing_ || !std::exchange(idle_, false)) return;
  lock.unlock();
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
  std::unique_lock lock(mutex_);
  for (;;) {
    while ((pending_.empty() && queued_.empty()) || writing_) {
      if (stopping_ && !writing_) return;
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
    writing_ = true;
    lock.unlock();
    sink_(batch_);
    Release(batch_);
    lock.lock();
    Finish(lock, end);
  }
}

}  // namespace platform
