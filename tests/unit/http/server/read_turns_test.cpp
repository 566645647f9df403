/*
 * Checks how coroutines pass through ReadTurns: a set number go at once, the rest wait in order,
 * and each Release lets up to that number more through. Everything runs on the test's own thread
 * inside poll(), so the recorded order is exact.
 */
#include "http/server/read_turns.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace {

namespace asio = boost::asio;

http::Task<void> TakeTurn(http::ReadTurns& turns, int id, std::vector<int>& order) {
  co_await turns.Wait();
  order.push_back(id);
}

TEST(ReadTurns, APerLookOfTurnsGoesAtOnceTheRestInOrderAsTheThreadLooks) {
  asio::io_context io(1);
  http::ReadTurns turns(io.get_executor(), 2);
  std::vector<int> order;
  for (int id = 0; id < 5; ++id)
    asio::co_spawn(io.get_executor(), TakeTurn(turns, id, order), asio::detached);
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{0, 1}));

  EXPECT_TRUE(turns.Release());
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(turns.Release());
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

  // Nothing waits now; the next turns count from this look on.
  EXPECT_FALSE(turns.Release());
  // The last poll ran out of work and stopped the context; without a restart the next poll would
  // run nothing.
  io.restart();
  for (int id = 5; id < 8; ++id)
    asio::co_spawn(io.get_executor(), TakeTurn(turns, id, order), asio::detached);
  io.poll();
  // Ids 5 and 6 join the five before them; 7 waits for the next Release.
  EXPECT_EQ(order.size(), 7u);
  EXPECT_TRUE(turns.Release());
  io.poll();
  EXPECT_EQ(order.back(), 7);
}

TEST(ReadTurns, WaitingTurnsAreDestroyedWithTheirThread) {
  asio::io_context io(1);
  std::vector<int> order;
  {
    // With 0 turns per look even the first one waits.
    http::ReadTurns turns(io.get_executor(), 0);
    asio::co_spawn(io.get_executor(), TakeTurn(turns, 1, order), asio::detached);
    io.poll();
  }
  io.poll();
  EXPECT_TRUE(order.empty());
}

}  // namespace
