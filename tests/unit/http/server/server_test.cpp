// The socket loop of http::Server over real loopback connections: framing, bodies, pipelining and
// the reuse of request and response objects between requests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "http/abandon.hpp"
#include "http/form/form.hpp"
#include "http/router.hpp"
#include "http/server/connection.hpp"
#include "http/server/server.hpp"
#include "http/static/ranges.hpp"
#include "platform/file.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::size_t kBigBody = 8 * 1024 * 1024;

// "/echo" describes what its handler saw; "/typed" labels its body itself; "/big" writes more
// than a socket takes at once; "/abandon" cannot complete.
http::Router MakeRouter() {
  http::Router router;
  // The reply lists the method, path, field count, X-A and form values, so anything left over from
  // an earlier request on the connection changes the text the tests compare.
  router.Handle("/echo", [](http::Response& res, const http::Request& req) {
    std::string form;
    http::Form parsed = http::ParseForm(req);
    for (const http::FormPair& pair : parsed.values())
      form.append(pair.name).append("=").append(pair.value).append(";");
    res.Write(req.method + " " + req.path +
              " headers=" + std::to_string(req.headers.entries().size()) +
              " x=" + std::string(req.headers.Get("X-A").value_or("-")) + " form=" + form);
  });
  router.Handle("/typed", [](http::Response& res, const http::Request&) {
    res.headers.Set("Content-Type", "text/html; charset=utf-8");
    res.SetStatus(201);
    res.Write("<p>typed</p>");
  });
  router.Handle("/big", [](http::Response& res, const http::Request&) {
    res.body.resize(kBigBody);
    for (std::size_t i = 0; i < kBigBody; ++i) res.body[i] = static_cast<char>('a' + i % 26);
  });
  router.Handle("/abandon",
                [](http::Response&, const http::Request&) { http::Abandon("missing form field"); });
  return router;
}

struct Reply {
  unsigned status = 0;
  std::string head;
  std::string body;
};

// Splits everything a connection received into replies, framed by Content-Length.
std::vector<Reply> SplitReplies(std::string data, bool head_only_first = false) {
  std::vector<Reply> replies;
  while (!data.empty()) {
    std::size_t end = data.find("\r\n\r\n");
    // A head without its blank line ends the split, so a reply cut off there is not counted.
    if (end == std::string::npos) break;
    Reply reply;
    reply.head = data.substr(0, end + 4);
    // "HTTP/1.1 " takes nine characters, so the status is the three digits from offset 9.
    reply.status = static_cast<unsigned>(std::stoul(reply.head.substr(9, 3)));
    // Without a Content-Length the body counts as empty. The name with its colon and space is 16
    // characters long, and stoul stops at the line end after the digits.
    std::size_t length = 0;
    if (std::size_t at = reply.head.find("Content-Length: "); at != std::string::npos)
      length = std::stoul(reply.head.substr(at + 16));
    // A reply to HEAD announces a length but sends no body; taking the length at its word would
    // swallow the start of the next reply.
    if (head_only_first && replies.empty()) length = 0;
    reply.body = data.substr(end + 4, length);
    // Erases by the size actually taken, as substr gives less than the announced length when the
    // data ends early.
    data.erase(0, end + 4 + reply.body.size());
    replies.push_back(std::move(reply));
  }
  return replies;
}

// Reads until the server closes the connection (or the read times out).
std::string ReadToEnd(tcp::socket& socket) {
  std::string data;
  char chunk[65536];
  boost::system::error_code error;
  // The bytes of a read are appended before the loop tests its error, so the end of the stream
  // simply ends the loop.
  while (!error) {
    std::size_t n = socket.read_some(asio::buffer(chunk), error);
    data.append(chunk, n);
  }
  return data;
}

// Runs the server on a thread of its own while the test thread talks to it through blocking
// sockets. Each test gets a new server and router, so no connection or state passes between tests.
class ServerLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Listening comes before the thread starts, so a client can connect at once, even if Run has
    // not got going yet. Port 0 picks a free port, which Connect asks the server for.
    ASSERT_FALSE(server_.Listen({asio::ip::make_address("127.0.0.1"), 0}));
    thread_ = std::thread([this] { server_.Run(); });
  }

  void TearDown() override {
    // Stop has to come before join, which waits for Run to return.
    server_.Stop();
    thread_.join();
  }

  tcp::socket Connect() {
    tcp::socket socket(client_io_);
    socket.connect({asio::ip::make_address("127.0.0.1"), server_.port()});
    return socket;
  }

  // Reads until the server closes, so the last request in raw must ask for that with Connection:
  // close or otherwise end the connection; with a kept-alive one the read would go on waiting.
  std::string Send(const std::string& raw) {
    tcp::socket socket = Connect();
    asio::write(socket, asio::buffer(raw));
    return ReadToEnd(socket);
  }

  // Declared before server_, which is built from it: members are constructed in this order and
  // destroyed in reverse, so the router outlives the server.
  http::Router router_ = MakeRouter();
  http::Server server_{router_, http::ServerOptions{2}};
  std::thread thread_;
  asio::io_context client_io_;
};

const std::string kClose = "Connection: close\r\n";

TEST_F(ServerLoop, RequestsOnOneConnectionStartFromNothing) {
  struct Case {
    const char* name;
    std::string raw;
    std::vector<std::string> bodies;  // of the replies, in order
  };
  const std::string url_type = "Content-Type: application/x-www-form-urlencoded\r\n";
  // In the last case the 23 bytes of body are themselves a complete request for /typed: 19
  // characters and two line ends. Were they not skipped, a third reply with status 201 would
  // appear. In the trailer case X-A must still read "-", and the field count stays at the four of
  // the head.
  const Case cases[] = {
      {"pipelined in one write; headers do not carry over",
       "GET /echo?q=1 HTTP/1.1\r\nHost: h\r\nX-A: first\r\n\r\n"
       "GET /echo HTTP/1.1\r\nHost: h\r\n" +
           kClose + "\r\n",
       {"GET /echo headers=2 x=first form=q=1;", "GET /echo headers=2 x=- form="}},
      {"a body of known length, then the next request",
       "POST /echo HTTP/1.1\r\nHost: h\r\n" + url_type +
           "Content-Length: 7\r\n\r\na=1&b=2"
           "GET /echo HTTP/1.1\r\nHost: h\r\n" +
           kClose + "\r\n",
       {"POST /echo headers=3 x=- form=a=1;b=2;", "GET /echo headers=2 x=- form="}},
      {"a chunked body",
       "POST /echo HTTP/1.1\r\nHost: h\r\n" + url_type + "Transfer-Encoding: chunked\r\n" + kClose +
           "\r\n3\r\na=1\r\n4\r\n&b=2\r\n0\r\n\r\n",
       {"POST /echo headers=4 x=- form=a=1;b=2;"}},
      {"a trailer field is not taken into the head",
       "POST /echo HTTP/1.1\r\nHost: h\r\n" + url_type + "Transfer-Encoding: chunked\r\n" + kClose +
           "\r\n3;x=\"y\"\r\na=1\r\n0\r\nX-A: trailer\r\n\r\n",
       {"POST /echo headers=4 x=- form=a=1;"}},
      {"an unread body is skipped, not taken for the next request",
       "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 23\r\n\r\n"
       "GET /typed HTTP/1.1\r\n\r\n"
       "GET /echo HTTP/1.1\r\nHost: h\r\n" +
           kClose + "\r\n",
       {"POST /echo headers=2 x=- form=", "GET /echo headers=2 x=- form="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Reply> replies = SplitReplies(Send(c.raw));
    // The count is asserted first, because the loop indexes c.bodies by reply.
    ASSERT_EQ(replies.size(), c.bodies.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
      EXPECT_EQ(replies[i].status, 200u);
      EXPECT_EQ(replies[i].body, c.bodies[i]);
    }
  }
}

TEST_F(ServerLoop, ResponseHeadersDoNotCarryOverToTheNextRequest) {
  std::vector<Reply> replies = SplitReplies(Send(
      "GET /typed HTTP/1.1\r\nHost: h\r\n\r\nGET /echo HTTP/1.1\r\nHost: h\r\n" + kClose + "\r\n"));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].status, 201u);
  EXPECT_NE(replies[0].head.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(replies[1].status, 200u);
  // The /echo handler sets no type, so this is the default and shows that the type set by /typed
  // is gone, as is its 201.
  EXPECT_NE(replies[1].head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(replies[1].head.find("text/html"), std::string::npos);
}

TEST_F(ServerLoop, AHeadArrivingByteByByteIsServed) {
  tcp::socket socket = Connect();
  const std::string raw = "GET /echo?q=slow HTTP/1.1\r\nHost: h\r\n" + kClose + "\r\n";
  // Each byte is a write of its own, and the pause makes it likely that the server reads the head
  // in many small pieces.
  for (char c : raw) {
    asio::write(socket, asio::buffer(&c, 1));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::vector<Reply> replies = SplitReplies(ReadToEnd(socket));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].body, "GET /echo headers=2 x=- form=q=slow;");
}

TEST_F(ServerLoop, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  tcp::socket socket = Connect();
  asio::write(socket, asio::buffer("POST /echo HTTP/1.1\r\nHost: h\r\n"
                                   "Content-Type: application/x-www-form-urlencoded\r\n"
                                   "Expect: 100-continue\r\nContent-Length: 3\r\n" +
                                   kClose + "\r\n"));
  // The interim reply is exactly 25 bytes: 21 characters and two line ends. The read blocks until
  // they are all there, and the body is sent only afterwards, so a server that waited for the body
  // first would never get it.
  std::string interim(25, '\0');
  asio::read(socket, asio::buffer(interim));
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  asio::write(socket, asio::buffer(std::string("a=9")));
  std::vector<Reply> replies = SplitReplies(ReadToEnd(socket));
  ASSERT_EQ(replies.size(), 1u);
  // The five fields are Host, Content-Type, Expect, Content-Length and Connection.
  EXPECT_EQ(replies[0].body, "POST /echo headers=5 x=- form=a=9;");
}

TEST_F(ServerLoop, ALargeResponseArrivesWhole) {
  tcp::socket socket = Connect();
  asio::write(socket, asio::buffer("GET /big HTTP/1.1\r\nHost: h\r\n\r\n"
                                   "GET /echo HTTP/1.1\r\nHost: h\r\n" +
                                   kClose + "\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the socket buffer fill
  std::vector<Reply> replies = SplitReplies(ReadToEnd(socket));
  ASSERT_EQ(replies.size(), 2u);
  ASSERT_EQ(replies[0].body.size(), kBigBody);
  bool intact = true;
  // Repeats the handler's formula, so a byte lost, doubled or moved by less than a full alphabet
  // shows at the first place it happens.
  for (std::size_t i = 0; i < kBigBody && intact; ++i)
    intact = replies[0].body[i] == static_cast<char>('a' + i % 26);
  EXPECT_TRUE(intact);
  // The request behind the large one was already waiting in the connection, and its reply must
  // start right after the last byte of the first.
  EXPECT_EQ(replies[1].body, "GET /echo headers=2 x=- form=");
}

TEST_F(ServerLoop, HeadRequestsGetALengthButNoBody) {
  std::vector<Reply> replies =
      SplitReplies(Send("HEAD /echo HTTP/1.1\r\nHost: h\r\n\r\nGET /echo HTTP/1.1\r\nHost: h\r\n" +
                        kClose + "\r\n"),
                   true);
  ASSERT_EQ(replies.size(), 2u);
  // The length is that of the body a GET would carry: "HEAD /echo headers=1 x=- form=" has 30
  // characters.
  EXPECT_NE(replies[0].head.find("Content-Length: 30\r\n"), std::string::npos);
  EXPECT_EQ(replies[1].body, "GET /echo headers=2 x=- form=");
}

TEST_F(ServerLoop, BrokenRequestsEndTheConnection) {
  struct Case {
    const char* name;
    std::string raw;
    unsigned status;  // 0: closed without a reply
  };
  const Case cases[] = {
      {"a malformed chunk",
       "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"a malformed head", "GET /echo HTTP/1.1\r\nHost: h\r\nNo Colon\r\n\r\n", 400},
      {"the peer stops inside the head", "GET /echo HTTP/1.1\r\nHo", 0},
      {"the handler abandons the request", "GET /abandon HTTP/1.1\r\nHost: h\r\n\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tcp::socket socket = Connect();
    asio::write(socket, asio::buffer(c.raw));
    // Ending the client's sending side lets the server see the stream stop in the middle of the
    // head. The reading side stays open, so a reply sent by mistake would still be received.
    if (c.status == 0) socket.shutdown(tcp::socket::shutdown_send);
    std::vector<Reply> replies = SplitReplies(ReadToEnd(socket));
    if (c.status == 0) {
      EXPECT_TRUE(replies.empty());
    } else {
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_EQ(replies[0].status, c.status);
      // After a refusal the server cannot tell where a next request would start, so the reply has
      // to announce the close.
      EXPECT_NE(replies[0].head.find("Connection: close\r\n"), std::string::npos);
    }
  }
  // A new connection after all the broken ones shows that none of them took the server down.
  EXPECT_EQ(SplitReplies(Send("GET /echo HTTP/1.1\r\nHost: h\r\n" + kClose + "\r\n")).size(), 1u)
      << "the server still answers";
}

// Letters that do not repeat within a short stretch, so that bytes sent twice or skipped show.
std::string Letters(std::size_t size, unsigned seed) {
  std::string text(size, '\0');
  // As 7 and 26 share no factor, each run of 26 holds every letter once, and i / 26 moves the next
  // run on by one: with seed 0, byte 0 is 'a' and byte 26 is 'b'. The pattern returns after 676
  // bytes, and different seeds start it at different letters.
  for (std::size_t i = 0; i < size; ++i)
    text[i] = static_cast<char>('a' + (i * 7 + i / 26 + seed) % 26);
  return text;
}

// Socket buffers far smaller than each piece of a reply: its sending stops inside the head,
// inside text and inside file data, and each time must go on from the very byte it stopped at.
TEST(ServeConnection, APieceReplyThroughAFullSocketArrivesWhole) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("server-pieces-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  const std::string file_data = Letters(1024 * 1024, 3);
  std::ofstream(path, std::ios::binary) << file_data;
  auto opened = platform::File::Open(path.string());
  ASSERT_TRUE(opened) << opened.error().message();
  std::shared_ptr<platform::File> file = std::move(*opened);
  ASSERT_TRUE(file);
  const std::string padding = Letters(200 * 1024, 1);
  const std::string first_text = Letters(150 * 1024, 2);
  const std::string second_text = Letters(100 * 1024, 5);
  const std::uint64_t size = file_data.size();
  const std::uint64_t tail = 300 * 1024;

  http::Router router;
  // The handler holds the texts and the file by reference and runs on the serving thread, so they
  // must stay unchanged until that thread is joined.
  router.Handle("/pieces", [&](http::Response& res, const http::Request&) {
    // A field of 200 KiB makes the head itself too large for one write.
    res.headers.Set("X-Padding", padding);
    // Text and file regions take turns, from the whole file down to ten bytes. The last region is
    // empty and must add nothing and hold nothing up.
    res.pieces = {first_text,
                  http::FileRegion{file, 0, size},
                  second_text,
                  http::FileRegion{file, 5, 10},
                  http::FileRegion{file, size - tail, tail},
                  http::FileRegion{file, 0, 0}};
    // The first range covers bytes 7 to 307206, as tail is 307200; the second covers the last
    // three bytes of the file.
    const http::ByteRange ranges[] = {{7, tail}, {size - 3, 3}};
    for (http::BodyPiece& piece : http::MultipartRangesBody(file, size, ranges, "b0", "t/x"))
      res.pieces.push_back(std::move(piece));
    res.pieces.emplace_back("end");
  });
  const std::string expected =
      first_text + file_data + second_text + file_data.substr(5, 10) +
      file_data.substr(size - tail) + "--b0\r\nContent-Range: bytes 7-" +
      std::to_string(7 + tail - 1) + "/" + std::to_string(size) + "\r\nContent-Type: t/x\r\n\r\n" +
      file_data.substr(7, tail) + "\r\n--b0\r\nContent-Range: bytes " + std::to_string(size - 3) +
      "-" + std::to_string(size - 1) + "/" + std::to_string(size) +
      "\r\nContent-Type: t/x\r\n\r\n" + file_data.substr(size - 3) + "\r\n--b0--\r\n" + "end";

  asio::io_context server_io;
  http::Acceptor acceptor(server_io, {asio::ip::address_v4::loopback(), 0});
  asio::io_context client_io;
  tcp::socket client(client_io);
  // Opened by hand so that the small receive buffer is set before connecting; the window a
  // connection can offer is settled during its handshake.
  client.open(tcp::v4());
  client.set_option(asio::socket_base::receive_buffer_size(4096));
  client.connect(acceptor.local_endpoint());
  http::Socket server = acceptor.accept();
  server.set_option(asio::socket_base::send_buffer_size(4096));
  // The coroutine is queued before the thread starts, so run() finds work and does not return at
  // once. The socket moves into the coroutine, whose end closes it.
  asio::co_spawn(server_io, http::ServeConnection(router, std::move(server)), asio::detached);
  std::thread serving([&] { server_io.run(); });

  // The second reply starts on a socket the first has filled.
  asio::write(client, asio::buffer("GET /pieces HTTP/1.1\r\nHost: h\r\n\r\n"
                                   "GET /pieces HTTP/1.1\r\nHost: h\r\n" +
                                   kClose + "\r\n"));
  // Nothing is read during the pause, which gives the server time to fill both small buffers and
  // stop partway.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string received = ReadToEnd(client);
  client.close();
  // Returns once the connection's coroutine has ended and run() is out of work; from here on this
  // thread alone uses file.
  serving.join();
  // Lets go of the test's hold on the file before its path is removed; a failed removal is ignored
  // and does not fail the test.
  file.reset();
  std::error_code ignored;
  std::filesystem::remove(path, ignored);

  std::vector<Reply> replies = SplitReplies(received);
  ASSERT_EQ(replies.size(), 2u);
  for (const Reply& reply : replies) {
    EXPECT_EQ(reply.status, 200u);
    const std::string head_start = "HTTP/1.1 200 OK\r\nX-Padding: " + padding + "\r\n";
    // Compares the start of the head alone, as other fields follow the padding, and prints 40
    // characters on failure in place of 200 KiB.
    EXPECT_TRUE(reply.head.compare(0, head_start.size(), head_start) == 0)
        << reply.head.substr(0, 40) << "... " << reply.head.size() << " bytes";
    // The size is compared apart from the content, so a failure tells lost or extra bytes from
    // changed ones without printing the whole body.
    EXPECT_EQ(reply.body.size(), expected.size());
    EXPECT_TRUE(reply.body == expected) << "the body differs from its pieces";
  }
}

}  // namespace
