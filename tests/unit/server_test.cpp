// The socket loop of http::Server over real loopback connections: framing, bodies, pipelining and
// the reuse of request and response objects between requests.
#include <gtest/gtest.h>


#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "http/abandon.hpp"
#include "http/form.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::size_t kBigBody = 8 * 1024 * 1024;

// "/echo" describes what its handler saw; "/typed" labels its body itself; "/big" writes more
// than a socket takes at once; "/abandon" cannot complete.
http::Router MakeRouter() {
  http::Router router;
  // The tests compare bodies with this exact text. "headers" counts what the request carried, so
  // "GET /echo headers=2 x=- form=" can be a request with Host and Connection but no X-A and no
  // form.
  router.Handle("/echo", [](http::Response& res, const http::Request& req) {
    std::string form;
    http::Form parsed = http::ParseForm(req);
    for (const http::FormPair& pair : parsed.values()) form += pair.name + "=" + pair.value + ";";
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
    // A letter pattern that repeats every 26 bytes lets the test notice a lost or shifted piece,
    // which equal bytes would hide.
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
    // A rest without a complete head is dropped, so a reply cut off there shows up as a missing
    // one.
    if (end == std::string::npos) break;
    Reply reply;
    reply.head = data.substr(0, end + 4);
    // The status follows "HTTP/1.1 ", which is 9 characters long.
    reply.status = static_cast<unsigned>(std::stoul(reply.head.substr(9, 3)));
    std::size_t length = 0;
    if (std::size_t at = reply.head.find("Content-Length: "); at != std::string::npos)
      length = std::stoul(reply.head.substr(at + 16));
    // A reply to HEAD states a length but sends no body. Taking it at its word would swallow the
    // start of the next reply.
    if (head_only_first && replies.empty()) length = 0;
    // substr() stops at the end of the data, so a body cut short appears as a short one. The erase
    // below counts what was really taken.
    reply.body = data.substr(end + 4, length);
    data.erase(0, end + 4 + reply.body.size());
    replies.push_back(std::move(reply));
  }
  return replies;
}

// Gives each test its own server, run by a background thread on a loopback port. The client side
// uses blocking calls, so client_io_ is never run.
class ServerLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, which Connect() asks for. Listening before the
    // thread starts means that the port is settled when a test begins.
    ASSERT_FALSE(server_.Listen({asio::ip::make_address("127.0.0.1"), 0}));
    thread_ = std::thread([this] { server_.Run(); });
  }

  void TearDown() override {
    // Stop() has to come first, since join() waits for Run() to return.
    server_.Stop();
    thread_.join();
  }

  tcp::socket Connect() {
    tcp::socket socket(client_io_);
    socket.connect({asio::ip::make_address("127.0.0.1"), server_.port()});
    return socket;
  }

  // Reads until the server closes the connection (or the read times out).
  static std::string ReadToEnd(tcp::socket& socket) {
    std::string data;
    char chunk[65536];
    boost::system::error_code error;
    while (!error) {
      // The end of the stream arrives as an error with n at 0, so the last append adds nothing and
      // the loop ends.
      std::size_t n = socket.read_some(asio::buffer(chunk), error);
      data.append(chunk, n);
    }
    return data;
  }

  // The last request in raw must make the server close, by kClose or by being broken, or the read
  // goes on waiting.
  std::string Send(const std::string& raw) {
    tcp::socket socket = Connect();
    asio::write(socket, asio::buffer(raw));
    return ReadToEnd(socket);
  }

  // Declared before server_, which is built from it: members are constructed in this order and
  // destroyed in reverse.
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
  // The second request in the first row has no X-A, so "x=-" proves that the first one's headers
  // are gone. The chunked row cuts the form between its pairs: 3 bytes "a=1", then 4 bytes "&b=2".
  // In the last row the 23 bytes of body are themselves a request for /typed; a server that did
  // not skip them would answer it with 201 as an extra reply.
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
    ASSERT_EQ(replies.size(), c.bodies.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
      EXPECT_EQ(replies[i].status, 200u);
      EXPECT_EQ(replies[i].body, c.bodies[i]);
    }
  }
}

TEST_F(ServerLoop, ResponseHeadersDoNotCarryOverToTheNextRequest) {
  // /typed sets a type and a status of its own, so whatever stayed behind in a reused response
  // would show in the second reply.
  std::vector<Reply> replies = SplitReplies(Send(
      "GET /typed HTTP/1.1\r\nHost: h\r\n\r\nGET /echo HTTP/1.1\r\nHost: h\r\n" + kClose + "\r\n"));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].status, 201u);
  EXPECT_NE(replies[0].head.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(replies[1].status, 200u);
  EXPECT_NE(replies[1].head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(replies[1].head.find("text/html"), std::string::npos);
}

TEST_F(ServerLoop, AHeadArrivingByteByByteIsServed) {
  tcp::socket socket = Connect();
  const std::string raw = "GET /echo?q=slow HTTP/1.1\r\nHost: h\r\n" + kClose + "\r\n";
  for (char c : raw) {
    asio::write(socket, asio::buffer(&c, 1));
    // The pause makes it likely that the bytes reach the server in separate reads, with the blank
    // line that ends the head split between them.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::vector<Reply> replies = SplitReplies(ReadToEnd(socket));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].body, "GET /echo headers=2 x=- form=q=slow;");
}

TEST_F(ServerLoop, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  tcp::socket socket = Connect();
  // The buffer refers to a temporary string, which lives until this blocking write returns.
  asio::write(socket, asio::buffer("POST /echo HTTP/1.1\r\nHost: h\r\n"
                                   "Content-Type: application/x-www-form-urlencoded\r\n"
                                   "Expect: 100-continue\r\nContent-Length: 3\r\n" +
                                   kClose + "\r\n"));
  // The interim reply is 25 bytes long with its blank line. The body is held back until it has
  // arrived, so a server that waited for the body first would leave this read hanging.
  std::string interim(25, '\0');
  asio::read(socket, asio::buffer(interim));
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  asio::write(socket, asio::buffer(std::string("a=9")));
  std::vector<Reply> replies = SplitReplies(ReadToEnd(socket));
  ASSERT_EQ(replies.size(), 1u);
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
  for (std::size_t i = 0; i < kBigBody && intact; ++i)
    intact = replies[0].body[i] == static_cast<char>('a' + i % 26);
  EXPECT_TRUE(intact);
  EXPECT_EQ(replies[1].body, "GET /echo headers=2 x=- form=");
}

TEST_F(ServerLoop, HeadRequestsGetALengthButNoBody) {
  std::vector<Reply> replies =
      SplitReplies(Send("HEAD /echo HTTP/1.1\r\nHost: h\r\n\r\nGET /echo HTTP/1.1\r\nHost: h\r\n" +
                        kClose + "\r\n"),
                   true);
  ASSERT_EQ(replies.size(), 2u);
  // "HEAD /echo headers=1 x=- form=" is 30 characters: the length counts the body that is not
  // sent.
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
    // Closing just the sending side tells the server that no more is coming, while a reply could
    // still be read. Otherwise the half head would keep it waiting for the rest.
    if (c.status == 0) socket.shutdown(tcp::socket::shutdown_send);
    std::vector<Reply> replies = SplitReplies(ReadToEnd(socket));
    if (c.status == 0) {
      EXPECT_TRUE(replies.empty());
    } else {
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_EQ(replies[0].status, c.status);
      // After a request that could not be parsed there is no telling where the next one starts, so
      // the reply has to announce the close.
      EXPECT_NE(replies[0].head.find("Connection: close\r\n"), std::string::npos);
    }
  }
  // A fresh connection shows that the broken ones ended only themselves.
  EXPECT_EQ(SplitReplies(Send("GET /echo HTTP/1.1\r\nHost: h\r\n" + kClose + "\r\n")).size(), 1u)
      << "the server still answers";
}

}  // namespace
