#include "platform/console_stream.hpp"

#include <iterator>

namespace platform {
namespace {

// A buffer keeps at most this much room between bursts; a larger one goes back.
constexpr std::size_t kKeptCapacity = 64 * 1024;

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

bool ConsoleStream::WriteAtOnce(std::string_view lines) {
  if (try_sink_ == nullptr || lines.size() > kDirectBytes) return false;
  // Paired with the writer's store of busy_ and then load of writing_at_once_ (both sequentially
  // consistent): either this write sees the writer busy, or the writer sees this write.
  writing_at_once_.fetch_add(1);
  const bool wrote = !busy_.load() && try_sink_(lines);
  writing_at_once_.fetch_sub(1);
  return wrote;
}

std::uint64_t ConsoleStream::Hand(std::string& lines) {
  if (lines.empty() || WriteAtOnce(lines)) {
    lines.clear();
    return 0;
  }
  std::unique_lock lock(mutex_);
  handed_ += lines.size();
  const std::uint64_t end = handed_;
  if (!queued_.empty() || pending_.size() + lines.size() > cap_)
    queued_.push_back(std::move(lines));  // its own buffer waits its turn, not copied
  else if (pending_.empty() && lines.size() > kKeptCapacity)
    pending_ = std::move(lines);
  else
    pending_.append(lines);
  lines.clear();
  busy_ = true;  // what is handed over later waits behind these
  if (std::exchange(idle_, false)) {
    lock.unlock();
    work_.notify_one();
  }
  return end;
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
  written_signal_.notify_all();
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
    while (pending_.empty() && queued_.empty()) {
      busy_ = false;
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
    // Writes taken at once are short and never wait for the console's reader.
    while (writing_at_once_.load() != 0) std::this_thread::yield();
    sink_(batch_);
    Release(batch_);
    lock.lock();
    Finish(lock, end);
  }
}

}  // namespace platform
