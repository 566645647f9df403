/*
 * Batches lines so that one thread at a time calls the sink, while others append to pending_ under
 * a short lock. Write first offers the line to the thread's innermost DeferredLines; if there is
 * none or it refuses, WriteNow takes the line. Positions count bytes: handed_ grows under the
 * lock, written_ after each sink call, and comparing the two tells whether a line is out.
 * DeferredLines hands its kept text over in Flush and remembers the end position, which Confirm
 * checks.
 */
#include "platform/line_batcher.hpp"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {
namespace {

thread_local DeferredLines* deferring = nullptr;

}  // namespace

void LineBatcher::BriefLock::lock() noexcept {
  constexpr int kSpinsBeforeYielding = 64;
  for (int spins = 0;; ++spins) {
    // The plain read comes first so that waiters share the cache line instead of contending to
    // write it.
    if (!locked_.test(std::memory_order_relaxed) &&
        !locked_.test_and_set(std::memory_order_acquire))
      return;
    if (spins >= kSpinsBeforeYielding) std::this_thread::yield();  // the holder is not running
  }
}

LineBatcher::LineBatcher(Sink sink, std::size_t pending_limit)
    : sink_(sink), pending_limit_(pending_limit) {}

void LineBatcher::Write(std::string_view line) {
  if (deferring != nullptr && deferring->Leave(*this, line)) return;
  WriteNow(line);
}

std::uint64_t LineBatcher::WriteNow(std::string_view line) {
  std::unique_lock lock(lock_);
  // Checked before the line is added, so one line may carry pending_ past the limit.
  while (writing_ && pending_.size() >= pending_limit_) {  // a slow stream: wait for the writer
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    lock.lock();
  }
  handed_ += line.size();
  const std::uint64_t end = handed_;
  if (writing_) {
    pending_.append(line);
    return end;
  }
  // No write under way, so nothing waits: the caller's own bytes go out, not copied.
  writing_ = true;
  lock.unlock();
  sink_(line);
  written_.fetch_add(line.size(), std::memory_order_release);
  lock.lock();
  WritePending(lock);
  return end;
}

void LineBatcher::WritePending(std::unique_lock<BriefLock>& lock) {
  constexpr std::size_t kKeptCapacity = 64 * 1024;
  while (!pending_.empty()) {
    batch_.clear();
    if (batch_.capacity() > kKeptCapacity) std::string().swap(batch_);
    batch_.swap(pending_);
    lock.unlock();
    sink_(batch_);
    written_.fetch_add(batch_.size(), std::memory_order_release);
    lock.lock();
  }
  // Cleared under the same lock that saw pending_ empty; a line appended in between would be left
  // with no writer.
  writing_ = false;
}

void LineBatcher::AwaitWritten(std::uint64_t end) const {
  // The writer has at most the write under way and then these bytes to write.
  constexpr int kSpinsBeforeSleeping = 64;
  for (int spins = 0; written_.load(std::memory_order_acquire) < end; ++spins) {
    if (spins < kSpinsBeforeSleeping)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
}

DeferredLines::DeferredLines(std::function<void()> on_first_kept, std::function<void()> on_written)
    : on_first_kept_(std::move(on_first_kept)),
      on_written_(std::move(on_written)),
      outer_(deferring) {
  deferring = this;
}

DeferredLines::~DeferredLines() {
  Flush();
  if (handed_to_ != nullptr) {
    handed_to_->AwaitWritten(handed_end_);
    Confirm();
  }
  deferring = outer_;
}

bool DeferredLines::Leave(LineBatcher& lines, std::string_view line) {
  constexpr std::size_t kKeptAtMost = 64 * 1024;
  if (waiting_ != nullptr && waiting_ != &lines) return false;  // one stream's lines at a time
  kept_.append(line);
  // A flush sets waiting_ back to null, so the next line kept calls on_first_kept_ anew.
  if (waiting_ == nullptr) {
    waiting_ = &lines;
    if (on_first_kept_) on_first_kept_();
  }
  if (kept_.size() >= kKeptAtMost) Flush();
  return true;
}

bool DeferredLines::HeldOnThisThread() {
  return deferring != nullptr &&
         (deferring->waiting_ != nullptr || deferring->handed_to_ != nullptr);
}

void DeferredLines::Flush() {
  if (waiting_ != nullptr) {
    LineBatcher& lines = *std::exchange(waiting_, nullptr);
    // Lines kept for one stream only wait behind those handed to another once these are out.
    if (handed_to_ != nullptr && handed_to_ != &lines) handed_to_->AwaitWritten(handed_end_);
    // On the same stream the newer, larger end replaces the older, so one Confirm covers both
    // batches.
    handed_end_ = lines.WriteNow(kept_);
    handed_to_ = &lines;
    kept_.clear();
  }
  Confirm();
}

bool DeferredLines::Confirm() {
  if (handed_to_ == nullptr) return false;
  if (!handed_to_->IsWritten(handed_end_)) return true;
  // Cleared before the call, so a Confirm made from within on_written_ finds nothing outstanding
  // and does not call it again.
  handed_to_ = nullptr;
  if (on_written_) on_written_();
  return false;
}

}  // namespace platform
