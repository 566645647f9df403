#include "http/server/console_pass.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "support/support.hpp"

namespace {

namespace asio = boost::asio;

// A request of the pass: its lines kept, then a wait until they are written, noting what the
// console held when the wait ended.
http::Task<void> Request(http::ConsolePass& pass, std::string lines, const StdoutCapture& capture,
                         std::string& seen) {
  platform::HeldLines held;
  held.out = std::move(lines);
  const http::ConsolePass::Ticket at = pass.Keep(held);
  EXPECT_TRUE(held.out.empty());
  if (!pass.IsWritten(at)) co_await pass.Written(at);
  seen = capture.Peek();
}

std::string Line(char c, std::size_t size) { return std::string(size - 1, c) + "\n"; }

TEST(ConsolePass, ARequestsWaitEndsOnceItsPassIsWritten) {
  asio::io_context io(1);
  auto work = asio::make_work_guard(io);
  http::ConsolePass pass(io.get_executor());
  StdoutCapture capture;
  std::string seen_a = "-", seen_b = "-";
  asio::co_spawn(io, Request(pass, "a\n", capture, seen_a), asio::detached);
  asio::co_spawn(io, Request(pass, "b\n", capture, seen_b), asio::detached);
  io.poll();
  platform::StandardOutput().Flush();
  EXPECT_EQ(capture.Peek(), "");  // held until the pass ends
  EXPECT_EQ(seen_a, "-");
  pass.End();
  while (seen_b == "-") io.run_one_for(std::chrono::seconds(5));
  EXPECT_EQ(seen_a, "a\nb\n");
  EXPECT_EQ(seen_b, "a\nb\n");
  EXPECT_EQ(capture.Take(), "a\nb\n");
}

// A long pass goes out in parts: every 16 requests, and before lines that would take the part
// past what a pipe takes whole; each part whole requests' lines.
TEST(ConsolePass, ALongPassIsWrittenInPartsOfWholeRequests) {
  asio::io_context io(1);
  http::ConsolePass pass(io.get_executor());
  StdoutCapture capture;
  auto keep = [&](std::string lines) {
    platform::HeldLines held;
    held.out = std::move(lines);
    pass.Keep(held);
    platform::StandardOutput().Flush();
    return capture.Peek();
  };
  std::string sixteen;
  for (int i = 0; i < 15; ++i) EXPECT_EQ(keep(Line('a' + i, 4)), "") << i;
  for (int i = 0; i < 16; ++i) sixteen += Line('a' + i, 4);
  EXPECT_EQ(keep(Line('p', 4)), sixteen);

  const std::string big = Line('x', 1500);
  EXPECT_EQ(keep(big), sixteen);
  EXPECT_EQ(keep(Line('y', 1500)), sixteen);
  EXPECT_EQ(keep(Line('z', 1500)), sixteen + big + Line('y', 1500));
  const std::string huge = Line('h', 5000);  // alone past it: goes out by itself
  EXPECT_EQ(keep(huge), sixteen + big + Line('y', 1500) + Line('z', 1500));
  pass.End();
  platform::StandardOutput().Flush();
  EXPECT_EQ(capture.Take(), sixteen + big + Line('y', 1500) + Line('z', 1500) + huge);
}

}  // namespace
