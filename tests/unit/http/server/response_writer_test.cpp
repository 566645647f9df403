/*
 * Sends responses through WriteResponse over a real loopback connection and compares what the
 * other end receives with the file and text they were built from. The sender and the reader are
 * coroutines on one io_context, so a send larger than the socket buffers finishes only if the
 * writer gives up the thread while it waits. The fixture supplies an open file of known content;
 * the failure tests cut that file short, ask for more than it holds or shut the sending side.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

#if defined(__linux__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include "http/server/response_writer.hpp"
#include "http/static/ranges.hpp"
#include "platform/file.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

constexpr std::size_t kFileSize = 8 * 1024 * 1024;  // more than socket buffers hold

// The fixed start value gives the same bytes on every run, and a slice sent from the wrong offset
// shows up as different data. The unsigned product wraps by design; the top byte is taken because
// the low bits of such a generator repeat after short periods.
std::string Pattern(std::size_t size) {
  std::string data(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : data) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 24);
  }
  return data;
}

// What one write came to: sent is true exactly when no failure was returned, and received may hold
// part of a body even when it is false.
struct Transfer {
  bool sent = false;
  std::optional<text::Failure> failure;
  std::string received;
};

// Both ends of a loopback connection on io.
struct Loopback {
  explicit Loopback(asio::io_context& io) : client(io), server(io) {
    // Port 0 lets the system pick a free one. The blocking connect can return before accept is
    // called, because the listening socket's backlog completes the handshake.
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
  tcp::socket client;
  http::Socket server;
};

// Reads the client's end into received until the connection ends.
void ReadToEnd(asio::io_context& io, tcp::socket& client, std::string& received) {
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        char buffer[64 * 1024];
        for (;;) {
          auto [error, n] = co_await client.async_read_some(asio::buffer(buffer),
                                                            asio::as_tuple(asio::use_awaitable));
          // The bytes are appended before the error is looked at, so the end of the connection
          // needs no case of its own.
          received.append(buffer, n);
          if (error) break;
        }
      },
      asio::detached);
}

// The body of a reply read to the end: what follows its head.
std::string BodyAfterHead(const std::string& received) {
  const std::size_t head_end = received.find("\r\n\r\n");
  return head_end == std::string::npos ? std::string() : received.substr(head_end + 4);
}

// Writes res over a loopback connection while the other end reads it to the end, and another
// coroutine of the same thread counts its turns until the write is over. before_send runs once
// the connection stands, just before writing starts; after_send gets the sending socket once the
// write is over, before it is closed. received holds the body alone.
template <typename BeforeSend = void (*)(), typename AfterSend = void (*)(http::Socket&)>
Transfer WriteOverLoopback(
    const http::Response& res, std::size_t* neighbour_turns = nullptr,
    BeforeSend before_send = [] {}, AfterSend after_send = [](http::Socket&) {}) {
  asio::io_context io;
  Loopback connection(io);
  tcp::socket& client = connection.client;
  http::Socket& server = connection.server;
  server.non_blocking(true);

  Transfer transfer;
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> http::Task<void> {
        before_send();
        const http::Request req;
        // The head's text lives in this coroutine, so it outlasts the awaited write that uses it.
        std::string head;
        transfer.failure = co_await http::WriteResponse(server, req, res, false, head);
        transfer.sent = !transfer.failure;
        done = true;
        after_send(server);
        // Closing ends the reader's loop. Without it the reader would wait for more and io.run()
        // below would not return.
        server.close();
      },
      asio::detached);
  if (neighbour_turns != nullptr) {
    asio::co_spawn(
        io,
        [&]() -> http::Task<void> {
          while (!done) {
            ++*neighbour_turns;
            // Posting puts this coroutine behind the work already queued, so each count is one
            // turn the writer gave up.
            co_await asio::post(asio::deferred);
          }
        },
        asio::detached);
  }
  std::string received;
  ReadToEnd(io, client, received);
  // Returns once all the coroutines are finished, so the locals they hold by reference outlive
  // them.
  io.run();
  transfer.received = BodyAfterHead(received);
  return transfer;
}

// A reply whose body is the region alone.
http::Response RegionReply(const http::FileRegion& region) {
  http::Response res;
  res.status = 200;
  res.pieces.push_back(region);
  return res;
}

class ResponseWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so tests running side by side do not share a file.
    path_ =
        fs::temp_directory_path() /
        ("response-writer-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    content_ = Pattern(kFileSize);
    // The temporary stream is closed at the end of the statement, so the whole content is written
    // before the file is opened for reading.
    std::ofstream(path_, std::ios::binary) << content_;
    auto opened = platform::File::Open(path_.string());
    ASSERT_TRUE(opened) << opened.error().message();
    file_ = std::move(*opened);
    ASSERT_TRUE(file_);
  }
  void TearDown() override { fs::remove(path_); }

  fs::path path_;
  std::string content_;
  std::shared_ptr<platform::File> file_;
};

TEST_F(ResponseWriterTest, SendsTheRegionExactly) {
  Transfer whole = WriteOverLoopback(RegionReply({file_, 0, kFileSize}));
  EXPECT_TRUE(whole.sent);
  EXPECT_TRUE(whole.received == content_) << "received " << whole.received.size() << " bytes";

  // Starts inside the file and has an odd length, so neither end falls on a round boundary.
  Transfer middle = WriteOverLoopback(RegionReply({file_, 1000, 3 * 1024 * 1024 + 7}));
  EXPECT_TRUE(middle.sent);
  EXPECT_TRUE(middle.received == content_.substr(1000, 3 * 1024 * 1024 + 7));
}

#if defined(__linux__)
// Segments held back while a large region is sent would otherwise keep its last bytes waiting
// until the kernel's own timeout, long after the send reported them sent.
TEST_F(ResponseWriterTest, HoldsNoSegmentsBackOnceARegionIsSent) {
  for (std::uint64_t length : {std::uint64_t{100}, std::uint64_t{1024 * 1024 + 7}}) {
    // Starts at -1 so that a failed getsockopt cannot pass for an option that is off.
    int held = -1;
    Transfer transfer = WriteOverLoopback(
        RegionReply({file_, 0, length}), nullptr, [] {},
        [&](http::Socket& socket) {
          socklen_t size = sizeof held;
          ::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CORK, &held, &size);
        });
    EXPECT_TRUE(transfer.sent);
    EXPECT_EQ(transfer.received.size(), length);
    EXPECT_EQ(held, 0) << "after " << length << " bytes";
  }
}
#endif

TEST_F(ResponseWriterTest, SendsMultipartRangesLettingOthersRun) {
  const std::uint64_t big = 3 * 1024 * 1024 + 5;  // larger than a slice
  const http::ByteRange ranges[] = {{kFileSize - 10, 10}, {0, 1}, {100, big}};
  http::Response res;
  res.status = 206;
  res.pieces = http::MultipartRangesBody(file_, kFileSize, ranges, "sep", "a/b");
  auto head = [&](std::string_view before, std::uint64_t first, std::uint64_t length) {
    return std::string(before) + "--sep\r\nContent-Range: bytes " + std::to_string(first) + "-" +
           std::to_string(first + length - 1) + "/" + std::to_string(kFileSize) +
           "\r\nContent-Type: a/b\r\n\r\n";
  };
  // The expected body keeps the order the ranges were asked in. Only the first boundary lacks a
  // line break before it; the last range's data is followed by one and the closing boundary.
  const std::string expected = head("", kFileSize - 10, 10) + content_.substr(kFileSize - 10) +
                               head("\r\n", 0, 1) + content_.substr(0, 1) + head("\r\n", 100, big) +
                               content_.substr(100, big) + "\r\n--sep--\r\n";
  std::size_t turns = 0;
  Transfer transfer = WriteOverLoopback(res, &turns);
  EXPECT_TRUE(transfer.sent);
  const std::string& body = transfer.received;
  EXPECT_EQ(body.size(), res.BodySize());
  EXPECT_TRUE(body == expected) << "received " << body.size();
  EXPECT_GE(turns, 1u) << "the other coroutine waited for the whole reply";
}

TEST_F(ResponseWriterTest, ReportsAFileThatShrankWhileBeingSent) {
  // The region is built for the full size and the file is halved just before writing, so 4 MiB
  // arrive and the write must then report failure.
  Transfer shrunk = WriteOverLoopback(RegionReply({file_, 0, kFileSize}), nullptr,
                                      [&] { fs::resize_file(path_, kFileSize / 2); });
  EXPECT_FALSE(shrunk.sent);
  EXPECT_TRUE(shrunk.received == content_.substr(0, kFileSize / 2))
      << "received " << shrunk.received.size() << " bytes";
}

TEST_F(ResponseWriterTest, ReportsARegionPastTheEnd) {
  // Ten of the twenty bytes exist: they are sent, and the missing rest makes the write fail.
  Transfer past = WriteOverLoopback(RegionReply({file_, kFileSize - 10, 20}));
  EXPECT_FALSE(past.sent);
  EXPECT_EQ(past.received.size(), 10u);
}

TEST_F(ResponseWriterTest, ReportsAClosedConnection) {
  asio::io_context io;
  Loopback connection(io);
  http::Socket& server = connection.server;
  server.non_blocking(true);
  // Writing on a closed sending side raises SIGPIPE, which must not end the process.
  server.shutdown(tcp::socket::shutdown_send);
  http::Response res = RegionReply({file_, 0, kFileSize});
  std::string told;
  // The callback must be told the same text as the failure returned to the caller.
  res.on_write_error = [&](const std::string& text) { told = text; };
  std::optional<text::Failure> failure;
  asio::co_spawn(
      io,
      [&]() -> http::Task<void> {
        const http::Request req;
        std::string head;
        failure = co_await http::WriteResponse(server, req, res, false, head);
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(failure) << "the failure is told";
  EXPECT_EQ(told, failure->message);
}

}  // namespace
