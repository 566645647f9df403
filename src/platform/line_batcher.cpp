#include "platform/line_batcher.hpp"

namespace platform {

LineBatcher::LineBatcher(Sink sink, std::size_t pending_limit)
    : sink_(sink), pending_limit_(pending_limit) {}

void LineBatcher::Write(std::string_view line) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return !writing_ || pending_.size() < pending_limit_; });
  if (writing_) {
    pending_.append(line);
    return;
  }
  // No write under way, so nothing waits: the caller's own bytes go out, not copied.
  writing_ = true;
  lock.unlock();
  sink_(line);
  lock.lock();
  // Then the lines left meanwhile by other threads.
  constexpr std::size_t kKeptCapacity = 64 * 1024;
  while (!pending_.empty()) {
    batch_.clear();
    if (batch_.capacity() > kKeptCapacity) std::string().swap(batch_);
    batch_.swap(pending_);
    room_.notify_all();
    lock.unlock();
    sink_(batch_);
    lock.lock();
  }
  writing_ = false;
  room_.notify_all();
}

}  // namespace platform
