// Whole requests: raw bytes go through the server's own connection loop over a socket pair, with
// the service's routes and handlers; the bytes that come back must be well-formed responses, one
// per request, unless the connection was closed by a refusal or an abandoned handler.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/basic_parser.hpp>

#include "app/credentials.hpp"
#include "app/routes.hpp"
#include "fuzz_support.hpp"
#include "http/server/connection.hpp"
#include "text/ascii.hpp"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

struct Fixture {
  Fixture() {
    appid = "fuzz-app";
    appkey = "fuzz-key";
    std::filesystem::current_path(tree.root());
    RegisterRoutes(router);
    streams.Take();  // what setting up printed belongs to no input
  }
  ~Fixture() { std::filesystem::current_path(tree.root().parent_path()); }

  fuzz::TempTree tree{{
      {"web/main.html", "<!DOCTYPE html><title>shop</title><p>a < b</p><!-- note -->\n"},
      {"web/css/site.css", "body { color: red; }\n"},
      {"web/css/sub/index.html", "<p>index</p>\n"},
      {"web/css/empty/", ""},
      {"web/js/app.js", "console.log(1);\n"},
      {"web/image/dot.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"web/image/a&b <c>.txt", "odd name\n"},
  }};
  http::Router router;
  fuzz::CapturedStreams streams;
  // One event loop for every input: making its reactor costs more system calls than the request.
  asio::io_context io;
  std::vector<char> read_buffer = std::vector<char>(64 * 1024);
};

// Built on the first input, after LLVMFuzzerInitialize has made the path arguments absolute, and
// kept for the later ones.
Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

// The client's end is plain blocking calls, not a second socket in the event loop: the input
// (a few KiB) fits the pair's buffer whole, and the reply is taken between the server's turns,
// before the loop could wait on a server that waits for room to write.
void Send(int fd, std::string_view request) {
  while (!request.empty()) {
    ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (sent <= 0) fuzz::Fail("send");
    request.remove_prefix(static_cast<std::size_t>(sent));
  }
  if (::shutdown(fd, SHUT_WR) != 0) fuzz::Fail("shutdown");
}

// What has arrived, without waiting; false once the server's end is closed.
bool TakeArrived(int fd, std::vector<char>& buffer, std::string& reply) {
  for (;;) {
    ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got > 0) {
      reply.append(buffer.data(), static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) return false;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    if (errno == EINTR) continue;
    return false;  // a reset: the server closed with bytes unread
  }
}

// The methods of the requests at the front of the input whose heads parse, as the parser reads
// them, and how many of those are complete (only the last may have its body cut short).
struct InputRequests {
  // One entry longer than complete when the last listed request has its body cut short or broken;
  // otherwise the two counts agree.
  std::vector<std::string> methods;
  std::size_t complete = 0;
};

// Beast's parser keeping only the method: the fields and the body pass through unkept (a
// Content-Length may claim exabytes), so that reading the input costs no allocation per field.
class MethodParser : public bhttp::basic_parser<true> {
 public:
  std::string_view method() const { return method_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;
  void on_request_impl(bhttp::verb, string_view method, string_view, int, error_code&) override {
    method_.assign(method.data(), method.size());
  }
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(bhttp::field, string_view, string_view, error_code&) override {}
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  std::string method_;
};

InputRequests ParseInputRequests(std::string_view input) {
  InputRequests requests;
  while (!input.empty()) {
    MethodParser parser;
    parser.header_limit(1024 * 1024);
    parser.body_limit(boost::none);
    parser.eager(true);
    boost::system::error_code error;
    bool counted = false;
    while (!input.empty() && !parser.is_done()) {
      std::size_t used = parser.put(asio::buffer(input.data(), input.size()), error);
      input.remove_prefix(used);
      if (parser.is_header_done() && !counted) {
        requests.methods.emplace_back(parser.method());
        counted = true;
      }
      if (error) break;
    }
    if (error || !parser.is_done()) break;
    ++requests.complete;
  }
  return requests;
}

struct ParsedResponse {
  unsigned status = 0;
  bool close = false;
};

// Takes one response off the front of reply, checking its form; head_only when it answers HEAD.
ParsedResponse TakeResponse(std::string_view& reply, bool head_only) {
  std::size_t head_end = reply.find("\r\n\r\n");
  fuzz::Check(head_end != std::string_view::npos, "response head cut short");
  std::string_view head = reply.substr(0, head_end + 2);
  reply.remove_prefix(head_end + 4);

  std::size_t line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  fuzz::Check(status_line.size() >= 13 &&
                  (status_line.starts_with("HTTP/1.1 ") || status_line.starts_with("HTTP/1.0 ")) &&
                  status_line[12] == ' ',
              [&] { return "bad status line: " + std::string(status_line); });
  ParsedResponse response;
  for (char digit : status_line.substr(9, 3)) {
    fuzz::Check(digit >= '0' && digit <= '9', "bad status code");
    response.status = response.status * 10 + static_cast<unsigned>(digit - '0');
  }
  fuzz::Check(response.status >= 100 && response.status < 600, "status out of range");
  head.remove_prefix(line_end + 2);

  std::optional<std::uint64_t> length;
  while (!head.empty()) {
    line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    head.remove_prefix(line_end + 2);
    std::size_t colon = line.find(": ");
    fuzz::Check(colon != std::string_view::npos && colon > 0, "bad header line");
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 2);
    for (char c : name)
      fuzz::Check(text::IsTokenChar(c), [&] { return "bad header name: " + std::string(name); });
    for (unsigned char c : value)
      fuzz::Check(c >= 0x20 && c != 0x7f,
                  [&] { return "control byte in header " + std::string(name); });
    if (text::EqualsIgnoreCase(name, "content-length")) {
      fuzz::Check(!length, "two Content-Length headers");
      fuzz::Check(!value.empty() && value.size() < 20 &&
                      value.find_first_not_of("0123456789") == std::string_view::npos,
                  "bad Content-Length");
      length = std::stoull(std::string(value));
    }
    if (text::EqualsIgnoreCase(name, "connection") && value == "close") response.close = true;
  }
  bool body_allowed = response.status >= 200 && response.status != 204 && response.status != 304;
  fuzz::Check(length.has_value() == body_allowed,
              "Content-Length present without a body or missing");
  if (!length) return response;
  // A refusal made before the method was known carries its body even for HEAD; it closes.
  if (head_only && !(response.close && reply.size() == *length)) return response;
  fuzz::Check(reply.size() >= *length, "body shorter than its Content-Length");
  reply.remove_prefix(*length);
  return response;
}

std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

}  // namespace

// Both calls replace argv, the second extending the list the first built. They have to come before
// the fixture changes the working directory and captures descriptors 1 and 2.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::AbsolutePathArguments(argc, argv);
  fuzz::KeepFuzzerOutputApart(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& fixture = TheFixture();
  std::string_view input(reinterpret_cast<const char*>(data), size);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) fuzz::Fail("socketpair");
  std::string reply;
  {
    asio::io_context& io = fixture.io;
    http::Socket server(io);
    server.assign(tcp::v4(), fds[0]);
    asio::co_spawn(io, http::ServeConnection(fixture.router, std::move(server)), asio::detached);
    io.restart();
    // The server first finds nothing to read and waits, as for a client that connects before it
    // sends.
    io.poll();
    Send(fds[1], input);
    bool open = true;
    for (;;) {
      io.poll();
      if (open) open = TakeArrived(fds[1], fixture.read_buffer, reply);
      if (io.stopped()) break;
      io.run_one();
    }
    if (open) TakeArrived(fds[1], fixture.read_buffer, reply);
    ::close(fds[1]);
  }
  auto [out, err] = fixture.streams.Take();

  fuzz::Check(out.empty() || out.back() == '\n', "console output ends inside a line");
  fuzz::Check(err.empty() || err.back() == '\n', "log output ends inside a line");
  std::size_t abandoned = Count(err, "http: panic serving ");
  fuzz::Check(abandoned <= 1, "more than one abandonment on one connection");

  InputRequests requests = ParseInputRequests(input);
  const std::vector<std::string>& methods = requests.methods;
  std::string_view rest = reply;
  std::size_t answered = 0;
  bool closed = false;
  while (!rest.empty()) {
    fuzz::Check(!closed, "bytes after a response that closed the connection");
    bool head_only = answered < methods.size() && methods[answered] == "HEAD";
    ParsedResponse response = TakeResponse(rest, head_only);
    if (response.status < 200) {
      fuzz::Check(response.status == 100, "unexpected interim response");
      continue;
    }
    ++answered;
    closed = response.close;
  }
  fuzz::Check(answered <= requests.complete + 1, "more responses than requests");
  if (abandoned == 1) {
    // The abandoned request (complete, or the last one with its body cut short) got nothing.
    fuzz::Check(!closed, "an abandoned connection also announced its close");
    fuzz::Check(answered < methods.size(), "abandoned request was answered");
  } else if (!closed) {
    fuzz::Check(answered == methods.size(), [&] {
      return "a complete request went unanswered: " + std::to_string(answered) + " of " +
             std::to_string(methods.size());
    });
  }
  return 0;
}
