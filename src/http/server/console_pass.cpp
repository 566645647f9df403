#include "http/server/console_pass.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/post.hpp>

namespace http {
namespace {

// A long pass is written in parts: its first replies would otherwise wait for all of its work.
constexpr std::size_t kRequestsPerWrite = 16;

// A buffer keeps at most this much room between passes; a larger one goes back.
constexpr std::size_t kKeptCapacity = 16 * 1024;

void HandOver(platform::ConsoleStream& stream, std::string& lines, std::uint64_t& end) {
  if (lines.empty()) return;
  end = std::max(end, stream.Hand(lines));
  if (lines.capacity() > kKeptCapacity) std::string().swap(lines);
}

// A request's lines join the pass's, which go first where both would not go out at once.
void Add(platform::ConsoleStream& stream, std::string& pass_lines, std::uint64_t& end,
         std::string& lines) {
  if (lines.empty()) return;
  if (pass_lines.size() + lines.size() > platform::ConsoleStream::kDirectBytes)
    HandOver(stream, pass_lines, end);
  if (pass_lines.empty())
    pass_lines.swap(lines);
  else
    pass_lines.append(lines);
  lines.clear();
}

}  // namespace

std::uint64_t ConsolePass::Keep(platform::HeldLines& held) {
  if (held.out.empty() && held.err.empty()) return 0;
  Add(platform::StandardOutput(), out_, out_end_, held.out);
  Add(platform::StandardError(), err_, err_end_, held.err);
  const std::uint64_t pass = current_;
  if (++requests_ == kRequestsPerWrite) End();
  return pass;
}

void ConsolePass::End() {
  if (std::exchange(requests_, 0) == 0) return;
  const std::uint64_t pass = current_++;
  HandOver(platform::StandardOutput(), out_, out_end_);
  HandOver(platform::StandardError(), err_, err_end_);
  const std::uint64_t out_end = std::exchange(out_end_, 0);
  const std::uint64_t err_end = std::exchange(err_end_, 0);
  if (platform::StandardOutput().IsWritten(out_end) && platform::StandardError().IsWritten(err_end))
    return Done(pass);
  // Both streams written, the pass is done on its own thread.
  platform::StandardOutput().WhenWritten(out_end, [this, pass, err_end] {
    platform::StandardError().WhenWritten(
        err_end, [this, pass] { boost::asio::post(home_, [this, pass] { Done(pass); }); });
  });
}

void ConsolePass::Done(std::uint64_t pass) {
  written_ = std::max(written_, pass);
  while (!waiting_.empty() && waiting_.front().first <= written_) {
    boost::asio::post(home_, std::move(waiting_.front().second));
    waiting_.pop_front();
  }
}

}  // namespace http
