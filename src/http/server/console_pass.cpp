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

void Release(std::string& lines) {
  if (lines.capacity() > kKeptCapacity) std::string().swap(lines);
}

// Hands what the pass holds for a stream over; end: where the pass's lines end there.
void HandOverLines(platform::ConsoleStream& stream, std::string& lines, std::uint64_t& end) {
  if (lines.empty()) return;
  end = std::max(end, stream.Hand(lines));
  Release(lines);
}

// A request's lines join the pass's, which go first where both would not go out at once.
void Add(platform::ConsoleStream& stream, std::string& pass_lines, std::uint64_t& end,
         std::string& lines) {
  if (pass_lines.size() + lines.size() > platform::ConsoleStream::kDirectBytes)
    HandOverLines(stream, pass_lines, end);
  if (pass_lines.empty())
    pass_lines.swap(lines);
  else
    pass_lines.append(lines);
  lines.clear();
}

}  // namespace

ConsolePass::Ticket ConsolePass::Keep(platform::HeldLines& held) {
  Ticket ticket{current_, !held.out.empty(), !held.err.empty()};
  if (!ticket.out && !ticket.err) return {};
  if (ticket.out) Add(out_.stream, out_.lines, out_.end, held.out);
  if (ticket.err) Add(err_.stream, err_.lines, err_.end, held.err);
  if (++requests_ == kRequestsPerWrite) End();
  return ticket;
}

bool ConsolePass::IsWritten(const Ticket& ticket) const {
  if (ticket.pass == 0) return true;
  return ticket.pass < current_ && !(ticket.out && out_.unwritten.count(ticket.pass) != 0) &&
         !(ticket.err && err_.unwritten.count(ticket.pass) != 0);
}

void ConsolePass::Wait(const Ticket& ticket, Handler handler) {
  auto group = Group(ticket.pass);
  if (group == waiting_.end() || group->first != ticket.pass)
    group = waiting_.emplace(group, ticket.pass, std::vector<Waiting>{});
  group->second.push_back({ticket, std::move(handler)});
  if (IsWritten(ticket)) Resume(ticket.pass);
}

void ConsolePass::End() {
  if (std::exchange(requests_, 0) == 0) return;
  const std::uint64_t pass = current_++;
  HandOver(out_, pass);
  HandOver(err_, pass);
  Resume(pass);
}

void ConsolePass::HandOver(Part& part, std::uint64_t pass) {
  HandOverLines(part.stream, part.lines, part.end);
  const std::uint64_t end = std::exchange(part.end, 0);
  if (part.stream.IsWritten(end)) return;
  part.unwritten.insert(pass);
  part.stream.WhenWritten(end, [this, &part, pass] {
    boost::asio::post(home_, [this, &part, pass] {
      part.unwritten.erase(pass);
      Resume(pass);
    });
  });
}

ConsolePass::Groups::iterator ConsolePass::Group(std::uint64_t pass) {
  return std::lower_bound(waiting_.begin(), waiting_.end(), pass,
                          [](const auto& group, std::uint64_t at) { return group.first < at; });
}

void ConsolePass::Resume(std::uint64_t pass) {
  auto group = Group(pass);
  if (group == waiting_.end() || group->first != pass) return;
  std::vector<Waiting>& waiters = group->second;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < waiters.size(); ++i) {
    if (IsWritten(waiters[i].ticket))
      boost::asio::post(home_, std::move(waiters[i].handler));
    else if (kept++ != i)
      waiters[kept - 1] = std::move(waiters[i]);
  }
  waiters.resize(kept);
  if (waiters.empty()) waiting_.erase(group);
}

}  // namespace http
