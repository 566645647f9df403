/*
 * Runs the HTTP server on Boost.Asio coroutines: a pool of threads drives one io_context, an
 * accept loop spawns a coroutine for each connection, and a connection serves its requests one
 * after another. A request goes from its head through the transfer encoding check, target parsing
 * and routing to its body, the handler and the response. The connection's buffer outlives the
 * single request, so bytes read past one request begin the next. Listen comes before Run, which
 * blocks until Stop or a fatal accept error stops the io_context.
 */
#include "http/server.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "http/body_reader.hpp"
#include "http/file_sender.hpp"
#include "http/framing.hpp"
#include "http/serve.hpp"
#include "platform/error_text.hpp"
#include "platform/logger.hpp"
#include "platform/net.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Awaited operations hand back their error code in a tuple instead of throwing, so the code below
// tests errors by hand.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kHeaderLimit = 1024 * 1024;
constexpr std::size_t kBodyChunk = 64 * 1024;
constexpr auto kKeepAlivePeriod = std::chrono::seconds(180);

// Formats the date at most once per second and thread; thread_local spares a lock. The view points
// into the thread's buffer, which a later second overwrites, so the caller copies it at once.
std::string_view DateHeaderValue() {
  thread_local std::time_t cached_second = 0;
  thread_local char text[40];
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    cached_second = now;
  }
  return text;
}

bool BodyAllowed(unsigned status) {
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

// Writes the status as it stands, without StatusOrOk's default of 200, so it must be set by now.
std::string SerializeHead(const Request& req, const Response& res, bool keep_alive) {
  std::string head;
  head.reserve(256);
  head += req.version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  head += std::to_string(res.status);
  head += ' ';
  std::string_view reason = StatusText(res.status);
  head += reason.empty() ? "status code " + std::to_string(res.status) : std::string(reason);
  head += "\r\n";
  for (const auto& [name, value] : res.headers.entries()) {
    // These three are written below from what the server knows. A handler's own copy would
    // otherwise appear twice, and a differing Content-Length would leave the end of the message
    // unclear.
    if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Connection") ||
        EqualsIgnoreCase(name, "Date"))
      continue;
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "Date: ";
  head += DateHeaderValue();
  head += "\r\n";
  // The method is not looked at, so HEAD gets the length of the body that GET would send.
  if (BodyAllowed(res.status)) {
    head += "Content-Length: ";
    head += std::to_string(res.BodySize());
    head += "\r\n";
  }
  // HTTP/1.1 connections persist by default and HTTP/1.0 ones close, so keep-alive is spelled out
  // only for the older version.
  if (!keep_alive) {
    head += "Connection: close\r\n";
  } else if (req.version < 11) {
    head += "Connection: keep-alive\r\n";
  }
  head += "\r\n";
  return head;
}

// A peer that has already disconnected may have no endpoint to report, which gives "unknown"
// rather than an exception.
std::string PeerText(const tcp::socket& socket) {
  boost::system::error_code error;
  auto endpoint = socket.remote_endpoint(error);
  if (error) return "unknown";
  auto address = endpoint.address();
  // An IPv4 client of the dual-stack listener is named by its IPv4 address.
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  std::string host = address.to_string();
  // The brackets set the address's own colons apart from the one before the port.
  if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

// Whole seconds only, the rest cut off: 640 ms gives "640ms", 1000 ms gives "1s", and 1500 ms
// would give "1s" too.
std::string DurationText(std::chrono::milliseconds pause) {
  if (pause >= 1s) return std::to_string(pause.count() / 1000) + "s";
  return std::to_string(pause.count()) + "ms";
}

// PeerGone still lets the request be answered; Malformed ends it with a bad request answer.
enum class BodyOutcome { Complete, PeerGone, Malformed };

// Reads the body to its end in chunks of up to 64 KiB and feeds them to reader. With a null reader
// the bytes are read all the same and dropped, so that the next request on the connection starts
// at the right byte.
asio::awaitable<BodyOutcome> ReadBody(tcp::socket& socket, beast::flat_buffer& buffer,
                                      bhttp::request_parser<bhttp::buffer_body>& parser,
                                      BodyReader* reader) {
  auto chunk = std::make_unique<char[]>(kBodyChunk);
  while (!parser.is_done()) {
    // Set anew on each pass, because the parser moves data and size as it fills the chunk.
    parser.get().body().data = chunk.get();
    parser.get().body().size = kBodyChunk;
    auto [error, bytes] = co_await bhttp::async_read(socket, buffer, parser, kNoThrow);
    // The chunk is full, which is no failure: the next pass offers it again, empty.
    if (error == bhttp::error::need_buffer) error = {};
    if (error) {
      bool gone = error == asio::error::eof || error == bhttp::error::end_of_stream ||
                  error == bhttp::error::partial_message || error == asio::error::connection_reset;
      co_return gone ? BodyOutcome::PeerGone : BodyOutcome::Malformed;
    }
    // size now holds the space left over: with 536 of 65536 bytes unused, 65000 were read.
    std::size_t got = kBodyChunk - parser.get().body().size;
    if (reader != nullptr && got > 0) reader->Feed({chunk.get(), got});
  }
  co_return BodyOutcome::Complete;
}

asio::awaitable<bool> WriteResponse(tcp::socket& socket, const Request& req, const Response& res,
                                    bool keep_alive) {
  std::string head = SerializeHead(req, res, keep_alive);
  bool send_body = req.method != "HEAD" && BodyAllowed(res.status);
  if (!send_body || res.pieces.empty()) {
    // Head and body go out in one gathered write. Both stay alive across the suspension, head in
    // this coroutine's frame and the body in the caller's response.
    std::array<asio::const_buffer, 2> buffers{
        asio::buffer(head), send_body ? asio::buffer(res.body) : asio::const_buffer()};
    auto [error, written] = co_await asio::async_write(socket, buffers, kNoThrow);
    if (error && res.on_write_error) res.on_write_error(error.message());
    co_return !error;
  }
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(head), kNoThrow);
  if (error) co_return false;
  for (const BodyPiece& piece : res.pieces) {
    if (auto* text = std::get_if<std::string>(&piece)) {
      auto [piece_error, n] = co_await asio::async_write(socket, asio::buffer(*text), kNoThrow);
      if (piece_error) co_return false;
    } else if (!co_await SendFileRegion(socket, std::get<FileRegion>(piece))) {
      co_return false;
    }
  }
  co_return true;
}

// The fresh Request has no method, so it does not count as HEAD and the body is sent. The
// connection is not kept, since after a bad message the start of the next one is unknown.
asio::awaitable<void> WriteBadRequest(tcp::socket& socket, unsigned version,
                                      std::string_view detail = {}) {
  Request req;
  req.version = static_cast<int>(version == 10 ? 10 : 11);
  Response res;
  BadRequest(res, detail);
  co_await WriteResponse(socket, req, res, false);
}

asio::awaitable<void> WriteNotImplemented(tcp::socket& socket, std::string_view detail) {
  Request req;
  Response res;
  // BadRequest fills the response first; the status and body set after it must come later to win.
  BadRequest(res, detail);
  res.status = 501;
  res.body = "501 Not Implemented: " + std::string(detail);
  co_await WriteResponse(socket, req, res, false);
}

// Reads up to the end of the request head. The parser takes a head only once all of it is
// buffered, so its raw bytes can be checked for the folding that the parser would accept.
asio::awaitable<boost::system::error_code> ReadHead(
    tcp::socket& socket, beast::flat_buffer& buffer,
    bhttp::request_parser<bhttp::buffer_body>& parser) {
  for (;;) {
    // Buffered bytes are tried before the socket is read: a pipelined request may be here in full
    // already, and its client may send nothing more until it is answered.
    if (buffer.size() > 0) {
      boost::system::error_code error;
      std::size_t used = parser.put(buffer.data(), error);
      if (!error && parser.is_header_done() &&
          HasObsoleteLineFolding({static_cast<const char*>(buffer.data().data()), used}))
        error = bhttp::error::bad_value;
      // Frees the parsed bytes, so the folding check above has to run first, while they are still
      // in the buffer.
      buffer.consume(used);
      // Only need_more goes on reading; success and other errors both end the loop.
      if (error != bhttp::error::need_more) co_return error;
    }
    auto [error, bytes] = co_await socket.async_read_some(
        buffer.prepare(beast::read_size(buffer, kBodyChunk)), kNoThrow);
    // An end before any byte of a request is a normal close; one in the middle of a head is a
    // partial message.
    if (error == asio::error::eof)
      co_return parser.got_some() ? bhttp::error::partial_message : bhttp::error::end_of_stream;
    if (error) co_return error;
    buffer.commit(bytes);
  }
}

// Serves one request; true when the connection stays open for the next.
asio::awaitable<bool> ServeOneRequest(const Router& router, tcp::socket& socket,
                                      beast::flat_buffer& buffer, const std::string& peer) {
  bhttp::request_parser<bhttp::buffer_body> parser;
  parser.header_limit(kHeaderLimit);
  // Lifts Beast's default limit on request bodies. ReadBody holds one chunk at a time, whatever
  // the body's length.
  parser.body_limit(boost::none);
  boost::system::error_code read_error = co_await ReadHead(socket, buffer, parser);
  if (read_error) {
    // A peer that left, or a cancelled read, gets no answer. Any other error does, as HTTP/1.1,
    // since the request's version may not have been parsed.
    bool gone = read_error == bhttp::error::end_of_stream || read_error == asio::error::eof ||
                read_error == asio::error::connection_reset ||
                read_error == bhttp::error::partial_message ||
                read_error == asio::error::operation_aborted;
    if (!gone) co_await WriteBadRequest(socket, 11);
    co_return false;
  }

  auto& head = parser.get();
  // Comes before the body is touched: where the encoding is refused, the end of the body cannot be
  // relied on, so the connection closes after the answer.
  if (unsigned refusal = TransferEncodingRefusal(head)) {
    if (refusal == 501) {
      co_await WriteNotImplemented(socket, "unsupported transfer encoding");
    } else {
      co_await WriteBadRequest(socket, head.version(), "bad transfer encoding");
    }
    co_return false;
  }
  Request req;
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  req.version = static_cast<int>(head.version());
  for (const auto& field : head) req.headers.Add(field.name_string(), field.value());
  req.remote_address = peer;
  if (auto host = req.headers.Get("Host")) req.host = std::string(*host);

  Response res;
  const Route* route = nullptr;
  // When either check fails, route stays null and no handler runs, but the body is still read off
  // below, so that the connection can serve another request.
  if (!ParseTarget(req)) {
    BadRequest(res);
  } else if (CheckHead(req, res)) {
    route = RouteRequest(router, req, res);
  }
  // The parser's view of the version and the Connection header. From here on it is only ever
  // turned off.
  bool keep_alive = parser.keep_alive();

  std::optional<BodyReader> reader;
  // The reader exists exactly when route is set, which the Finish call below relies on.
  if (route != nullptr) reader.emplace(req, route->body_use);
  bool wants_body = reader && reader->WantsBody();
  bool body_complete = true;
  if (!parser.is_done()) {
    auto expect = req.headers.Get("Expect");
    bool expects_continue = req.version >= 11 && expect && EqualsIgnoreCase(*expect, "100-continue");
    if (expects_continue && !wants_body) {
      keep_alive = false;  // the client holds the body back; do not wait for it
    } else {
      // The client waits for this interim answer before it sends the body, so it must go out
      // before ReadBody.
      if (expects_continue) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [error, n] = co_await asio::async_write(socket, asio::buffer(kContinue), kNoThrow);
        if (error) co_return false;
      }
      BodyOutcome outcome =
          co_await ReadBody(socket, buffer, parser, wants_body ? &*reader : nullptr);
      if (outcome == BodyOutcome::PeerGone) {
        // The client stopped sending early; it may still be reading, so it gets the answer to
        // what it sent, without the body's values.
        body_complete = false;
        keep_alive = false;
      }
      if (outcome == BodyOutcome::Malformed) {
        co_await WriteBadRequest(socket, head.version());
        co_return false;
      }
    }
  }

  if (route != nullptr) {
    // Must run before the handler, which finds the form's values in req.
    reader->Finish(req, body_complete);
    // A returned text means the handler failed: it is logged and the connection closes without a
    // response.
    if (auto failure = InvokeHandler(*route, res, req)) {
      platform::LogLine(*failure);
      co_return false;
    }
  }
  CompleteResponse(res);
  // SerializeHead drops the handler's Connection header, so a wish to close has to be picked up
  // here.
  if (auto connection = res.headers.Get("Connection"); connection &&
                                                        EqualsIgnoreCase(*connection, "close"))
    keep_alive = false;
  bool written = co_await WriteResponse(socket, req, res, keep_alive);
  co_return written && keep_alive;
}

// Closes the sending side first and drains briefly, so that a response is not lost to a reset
// caused by request bytes the server never read.
asio::awaitable<void> CloseGracefully(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer timer(socket.get_executor());
  timer.expires_after(500ms);
  // Expiry cancels the read in progress, which ends the drain loop with an error. When the loop
  // ends first, timer.cancel() makes this run with an error and leave the socket alone.
  timer.async_wait([&socket](const boost::system::error_code& error) {
    if (!error) {
      boost::system::error_code ignore;
      socket.cancel(ignore);
    }
  });
  char sink[4096];
  std::size_t drained = 0;
  // The cap of 256 KiB keeps a client that goes on sending from being read without end.
  while (drained < 256 * 1024) {
    auto [error, n] = co_await socket.async_read_some(asio::buffer(sink), kNoThrow);
    if (error) break;
    drained += n;
  }
  timer.cancel();
  socket.close(ignored);
}

}  // namespace

// The coroutine owns the socket, but holds router by reference, so the router must outlive the
// connection.
asio::awaitable<void> ServeConnection(const Router& router, tcp::socket socket) {
  const std::string peer = PeerText(socket);
  beast::flat_buffer buffer;  // bytes read ahead, such as pipelined requests
  for (;;) {
    // Leftover bytes belong to the next request, so it is served at once; waiting for the socket
    // could stall on data already read.
    if (buffer.size() == 0) {
      // An idle connection holds no buffer while it waits for its next request.
      buffer.shrink_to_fit();
      auto [error] = co_await socket.async_wait(tcp::socket::wait_read, kNoThrow);
      if (error) break;
    }
    if (!co_await ServeOneRequest(router, socket, buffer, peer)) break;
  }
  co_await CloseGracefully(socket);
}

struct Server::Impl {
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of one thread.
  Impl(const Router& r, ServerOptions o)
      : router(r),
        threads(o.threads != 0 ? o.threads : std::max(1u, std::thread::hardware_concurrency())),
        io(static_cast<int>(threads)),
        acceptor(io) {}

  asio::awaitable<void> AcceptLoop() {
    std::chrono::milliseconds pause{0};
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(kNoThrow);
      if (error) {
        // Stop closes the acceptor, which makes the pending accept fail; that is no error to
        // report.
        if (stopping) co_return;
        if (platform::IsTemporaryAcceptError(error)) {
          // Doubles from 5 ms up to one second: 5, 10, 20 and so on to 640 ms, then 1 s. A
          // successful accept resets it to zero.
          pause = pause == 0ms ? 5ms : std::min<std::chrono::milliseconds>(pause * 2, 1s);
          platform::LogLine("http: Accept error: " + platform::ErrorText(error) +
                            "; retrying in " + DurationText(pause));
          asio::steady_timer timer(io, pause);
          co_await timer.async_wait(kNoThrow);
          continue;
        }
        // Set before io.stop(), so that Run finds it once its threads have ended.
        fatal = error;
        io.stop();
        co_return;
      }
      pause = 0ms;
      platform::EnableKeepAlive(socket, kKeepAlivePeriod);
      // Detached, so the loop goes straight back to accepting while the connection runs on its
      // own.
      asio::co_spawn(io, ServeConnection(router, std::move(socket)), asio::detached);
    }
  }

  // The order of these members matters: io is built from threads and acceptor from io, and
  // acceptor must be destroyed before io.
  const Router& router;
  unsigned threads;
  asio::io_context io;
  tcp::acceptor acceptor;
  boost::system::error_code fatal;
  std::atomic<bool> stopping{false};
};

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, options)) {}

Server::~Server() = default;

boost::system::error_code Server::Listen(const tcp::endpoint& endpoint) {
  return platform::OpenListener(impl_->acceptor, endpoint);
}

// Tells the port the system chose when Listen was given port 0. Without an open listener the
// endpoint is a default one and the result is 0.
std::uint16_t Server::port() const {
  boost::system::error_code error;
  return impl_->acceptor.local_endpoint(error).port();
}

// The calling thread is one of the pool, so 4 threads means 3 started here. All are joined before
// fatal is read; an empty code means a stop without a fatal error.
boost::system::error_code Server::Run() {
  asio::co_spawn(impl_->io, impl_->AcceptLoop(), asio::detached);
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < impl_->threads; ++i) pool.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (auto& thread : pool) thread.join();
  return impl_->fatal;
}

void Server::Stop() {
  asio::post(impl_->io, [this] {
    // Set before the acceptor closes, so that AcceptLoop takes the failed accept for a stop and
    // not for a fatal error.
    impl_->stopping = true;
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    // Connections are not waited for: their coroutines stay where they were suspended, and a
    // response in progress may be cut short.
    impl_->io.stop();
  });
}

}  // namespace http
