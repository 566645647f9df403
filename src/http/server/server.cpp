#include "http/server/server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

#include "http/form/body_reader.hpp"
#include "http/static/file_sender.hpp"
#include "http/server/framing.hpp"
#include "http/server/heavy_work.hpp"
#include "http/http_date.hpp"
#include "http/server/keep_alive.hpp"
#include "http/server/request_parser.hpp"
#include "http/dispatch.hpp"
#include "platform/cpu.hpp"
#include "platform/error_text.hpp"
#include "platform/line_batcher.hpp"
#include "platform/logger.hpp"
#include "platform/net.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using namespace std::string_view_literals;

using Timer = asio::steady_timer::rebind_executor<Executor>::other;

constexpr std::size_t kHeaderLimit = 1024 * 1024;
constexpr std::size_t kReadLimit = 64 * 1024;
constexpr std::size_t kIdleReadSize = 1024;
constexpr auto kKeepAlivePeriod = std::chrono::seconds(180);

std::string_view DateHeaderValue() {
  thread_local std::time_t cached_second = 0;
  thread_local char text[kHttpDateLength];
  std::time_t now = std::time(nullptr);
  if (now != cached_second && FormatHttpDate(now, text)) cached_second = now;
  return {text, kHttpDateLength};
}

bool BodyAllowed(unsigned status) {
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

// Request and response objects kept for reuse by the connections of one thread, so that a
// request does not allocate what the last one already had: text buffers keep their capacity.
// Idle connections hold none; each thread keeps as many as it has requests in progress at once.
struct Exchange {
  Request req;
  Response res;
  std::optional<RequestParser> parser;
  std::optional<BodyReader> reader;
  std::string head;
};

// Member by member in place: a member added to Request must be cleared here too.
void ResetForReuse(Request& req) {
  constexpr std::size_t kKeptText = 4096;
  ClearForReuse(req.method, kKeptText);
  ClearForReuse(req.target, kKeptText);
  ClearForReuse(req.path, kKeptText);
  ClearForReuse(req.raw_query, kKeptText);
  ClearForReuse(req.host, kKeptText);
  req.version = 11;
  req.headers.Clear();
  req.tls = false;
  ClearForReuse(req.remote_address, kKeptText);
  if (!req.urlencoded_body_values.empty()) req.urlencoded_body_values = FormValues();
  if (!req.multipart_values.empty()) req.multipart_values = FormValues();
  req.raw_body.reset();
}

// Member by member in place, as Request: a member added to Response must be cleared here too.
void ResetForReuse(Response& res) {
  constexpr std::size_t kKeptBody = 64 * 1024;
  constexpr std::size_t kKeptPieces = 16;
  res.status = 0;
  res.headers.Clear();
  ClearForReuse(res.body, kKeptBody);
  res.pieces.clear();  // closes the files sent
  if (res.pieces.capacity() > kKeptPieces) std::vector<BodyPiece>().swap(res.pieces);
  res.on_write_error = nullptr;
}

class ExchangePool {
 public:
  std::unique_ptr<Exchange> Take() {
    if (free_.empty()) return std::make_unique<Exchange>();
    std::unique_ptr<Exchange> exchange = std::move(free_.back());
    free_.pop_back();
    return exchange;
  }

  void Give(std::unique_ptr<Exchange> exchange) {
    constexpr std::size_t kKeptHead = 4096;
    exchange->reader.reset();
    exchange->parser.reset();
    ResetForReuse(exchange->req);
    ResetForReuse(exchange->res);
    ClearForReuse(exchange->head, kKeptHead);
    free_.push_back(std::move(exchange));
  }

 private:
  std::vector<std::unique_ptr<Exchange>> free_;
};

// What one thread runs: its io_context and the objects its connections reuse. Each thread writes
// its pool on every request, so no two workers share a cache line (nor a pair of lines, which
// processors fetch together).
struct alignas(128) Worker {
  // Asio opens a context's event descriptors with its first socket; open them now, so that the
  // descriptors in use are settled before serving starts and track the connections alone.
  Worker() { Socket unopened(io); }

  asio::io_context io{1};
  ExchangePool exchanges;
  std::optional<Acceptor> acceptor;         // this thread's handle on the listening socket
  std::atomic<std::size_t> connections{0};  // being served here
  std::atomic<bool> accepting{false};
  HeavyWork* heavy = nullptr;  // where a heavy request's work runs; none: on this thread
};

// Sized for its longest form first, then written piece by piece without a capacity check each.
void SerializeHead(const Request& req, const Response& res, bool keep_alive, std::string& head) {
  constexpr std::size_t kFixedPartsBound = 256;  // status line, Date, Content-Length, Connection
  std::size_t bound = kFixedPartsBound;
  for (const auto& [name, value] : res.headers.entries()) bound += name.size() + value.size() + 4;
  head.resize(bound);
  char* out = head.data();
  auto put = [&out](std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  auto put_number = [&out](std::uint64_t value) { out = std::to_chars(out, out + 20, value).ptr; };

  put(req.version >= 11 ? "HTTP/1.1 "sv : "HTTP/1.0 "sv);
  put_number(res.status);
  *out++ = ' ';
  std::string_view reason = StatusText(res.status);
  if (reason.empty()) {
    put("status code "sv);
    put_number(res.status);
  } else {
    put(reason);
  }
  put("\r\n"sv);
  for (const auto& [name, value] : res.headers.entries()) {
    if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Connection") ||
        EqualsIgnoreCase(name, "Date"))
      continue;
    put(name);
    put(": "sv);
    put(value);
    put("\r\n"sv);
  }
  put("Date: "sv);
  put(DateHeaderValue());
  put("\r\n"sv);
  if (BodyAllowed(res.status)) {
    put("Content-Length: "sv);
    put_number(res.BodySize());
    put("\r\n"sv);
  }
  if (!keep_alive) {
    put("Connection: close\r\n"sv);
  } else if (req.version < 11) {
    put("Connection: keep-alive\r\n"sv);
  }
  put("\r\n"sv);
  head.resize(static_cast<std::size_t>(out - head.data()));
}

std::string PeerText(const Socket& socket) {
  boost::system::error_code error;
  auto endpoint = socket.remote_endpoint(error);
  if (error) return "unknown";
  auto address = endpoint.address();
  // An IPv4 client of the dual-stack listener is named by its IPv4 address.
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

std::string DurationText(std::chrono::milliseconds pause) {
  if (pause >= 1s) return std::to_string(pause.count() / 1000) + "s";
  return std::to_string(pause.count()) + "ms";
}

bool PeerGone(const boost::system::error_code& error) {
  return error == asio::error::eof || error == bhttp::error::end_of_stream ||
         error == bhttp::error::partial_message || error == asio::error::connection_reset ||
         error == asio::error::operation_aborted;
}

// Reads more of the request into buffer; the error of the read, end_of_stream when the peer
// closed before sending anything of it.
Task<boost::system::error_code> ReadMore(Socket& socket, beast::flat_buffer& buffer,
                                         const RequestParser& parser) {
  auto [error, bytes] = co_await socket.async_read_some(
      buffer.prepare(beast::read_size(buffer, kReadLimit)), kNoThrow);
  buffer.commit(bytes);
  if (error == asio::error::eof)
    error = parser.got_some() ? bhttp::error::partial_message : bhttp::error::end_of_stream;
  co_return error;
}

// Feeds the parser what buffer holds. True once the head (or, with whole_message, the whole
// request) is in; false when more must be read, or with error set. Pipelined bytes past it stay in
// buffer.
bool ParseBuffered(beast::flat_buffer& buffer, RequestParser& parser, bool whole_message,
                   boost::system::error_code& error) {
  auto finished = [&] { return whole_message ? parser.is_done() : parser.is_header_done(); };
  while (!finished() && buffer.size() != 0) {
    std::size_t used = parser.Put(buffer.data(), error);
    buffer.consume(used);
    if (error == bhttp::error::need_more) error = {};
    if (error || used == 0) break;
  }
  return !error && finished();
}

// Parses what buffer holds and reads on until the head (or, with whole_message, the whole
// request) is in.
Task<boost::system::error_code> Parse(Socket& socket, beast::flat_buffer& buffer,
                                      RequestParser& parser, bool whole_message) {
  boost::system::error_code error;
  while (!ParseBuffered(buffer, parser, whole_message, error)) {
    if (error) co_return error;
    error = co_await ReadMore(socket, buffer, parser);
    if (error) co_return error;
  }
  co_return error;
}

// Sends what the socket takes at once, without waiting; the caller awaits the rest. The error
// is would_block when the socket is merely full.
std::size_t WriteNow(Socket& socket, std::array<asio::const_buffer, 2>& buffers, bool more_follows,
                     boost::system::error_code& error) {
  const int flags = more_follows ? platform::MoreToFollowFlag() : 0;
  std::size_t sent = 0;
  while (asio::buffer_size(buffers) != 0) {
    // One buffer goes out with a plain send, which costs the kernel less than a gathered write.
    std::size_t n = buffers[1].size() == 0 ? socket.send(buffers[0], flags, error)
                                           : socket.send(buffers, flags, error);
    if (error) break;
    sent += n;
    for (auto& buffer : buffers) {
      std::size_t drop = std::min(n, buffer.size());
      buffer += drop;
      n -= drop;
    }
  }
  return sent;
}

// Writes the buffers whole: at once where the socket takes them, else waiting for room.
Task<boost::system::error_code> WriteAll(Socket& socket,
                                         std::array<asio::const_buffer, 2> buffers) {
  boost::system::error_code error;
  WriteNow(socket, buffers, false, error);
  if (error == asio::error::would_block) {
    std::size_t written;
    std::tie(error, written) = co_await asio::async_write(socket, buffers, kNoThrow);
  }
  co_return error;
}

// Whether the piece at position is file data to send; a write before it may wait for it.
bool FileDataAt(std::vector<BodyPiece>::const_iterator position,
                std::vector<BodyPiece>::const_iterator end) {
  if (position == end) return false;
  if (std::holds_alternative<MultipartRanges>(*position)) return true;
  const auto* region = std::get_if<FileRegion>(&*position);
  return region != nullptr && region->length != 0;
}

// The buffers are built in named variables before each co_await: conditional expressions inside
// a co_await operand are miscompiled by some compilers.
bool SendsBody(const Exchange& exchange) {
  return exchange.req.method != "HEAD" && BodyAllowed(exchange.res.status);
}

// Whether the whole response is its head and the body text, with no pieces.
bool IsHeadAndText(const Exchange& exchange) {
  return !SendsBody(exchange) || exchange.res.pieces.empty();
}

// The head, serialised, and the body text of a response that IsHeadAndText. A small body is
// copied after the head, so that the response is one buffer.
std::array<asio::const_buffer, 2> HeadAndText(Exchange& exchange, bool keep_alive) {
  constexpr std::size_t kBodyJoinedUpTo = 2048;  // within the head buffer kept for reuse
  SerializeHead(exchange.req, exchange.res, keep_alive, exchange.head);
  const std::string& body = exchange.res.body;
  if (!SendsBody(exchange) || body.empty()) return {asio::buffer(exchange.head), {}};
  if (body.size() <= kBodyJoinedUpTo) {
    exchange.head += body;
    return {asio::buffer(exchange.head), {}};
  }
  return {asio::buffer(exchange.head), asio::buffer(body)};
}

void ReportWriteError(const Response& res, const boost::system::error_code& error) {
  if (error && res.on_write_error) res.on_write_error(platform::ErrorText(error));
}

// What of a response with pieces is still to send: text first, then the rest of region (left
// bytes from offset), or the multipart body parts, then the pieces from next on.
struct Unsent {
  std::array<asio::const_buffer, 2> text;
  const FileRegion* region = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t left = 0;
  const MultipartRanges* parts = nullptr;
  std::vector<BodyPiece>::const_iterator next;
  std::vector<BodyPiece>::const_iterator end;
};

// The whole of a response with pieces, its head serialised. The head goes out with the first text
// piece, if there is one.
Unsent HeadAndPieces(Exchange& exchange, bool keep_alive) {
  const Response& res = exchange.res;
  SerializeHead(exchange.req, res, keep_alive, exchange.head);
  Unsent unsent;
  unsent.text = {asio::buffer(exchange.head), asio::const_buffer()};
  unsent.next = res.pieces.begin();
  unsent.end = res.pieces.end();
  if (const auto* text = std::get_if<std::string>(&*unsent.next)) {
    unsent.text[1] = asio::buffer(*text);
    ++unsent.next;
  }
  return unsent;
}

// Sends what the socket takes at once, moving unsent past it; true once all is sent. Otherwise
// error says why it stopped: would_block when the socket is full, kSendPaused when the thread's
// other connections are to run first (multipart parts always wait for their turn),
// operation_not_supported when the region must be read and written instead, or the failure.
bool SendNow(Socket& socket, Unsent& unsent, boost::system::error_code& error) {
  for (;;) {
    if (asio::buffer_size(unsent.text) != 0) {
      WriteNow(socket, unsent.text, FileDataAt(unsent.next, unsent.end), error);
      if (error) return false;
    }
    if (unsent.region != nullptr) {
      if (!SendFileRegionNow(socket, *unsent.region->file, unsent.offset, unsent.left, error))
        return false;
      unsent.region = nullptr;
    }
    if (unsent.next == unsent.end) return true;
    if (const auto* text = std::get_if<std::string>(&*unsent.next)) {
      unsent.text = {asio::buffer(*text), asio::const_buffer()};
    } else if (const auto* parts = std::get_if<MultipartRanges>(&*unsent.next)) {
      unsent.parts = parts;
      ++unsent.next;
      error = kSendPaused;
      return false;
    } else {
      unsent.region = &std::get<FileRegion>(*unsent.next);
      unsent.offset = unsent.region->offset;
      unsent.left = unsent.region->length;
    }
    ++unsent.next;
  }
}

// Sends the rest of what SendNow stopped at with error, waiting for room where needed.
Task<bool> FinishSending(Socket& socket, Unsent unsent, boost::system::error_code error) {
  do {
    if (error != asio::error::would_block && error != asio::error::operation_not_supported &&
        error != kSendPaused)
      co_return false;
    if (error == kSendPaused) co_await asio::post(asio::deferred);
    if (unsent.region != nullptr) {
      const FileRegion rest{unsent.region->file, unsent.offset, unsent.left};
      if (!co_await SendFileRegion(socket, rest)) co_return false;
      unsent.region = nullptr;
    } else if (unsent.parts != nullptr) {
      if (!co_await SendMultipartRanges(socket, *unsent.parts)) co_return false;
      unsent.parts = nullptr;
    } else {
      std::size_t written = 0;
      std::tie(error, written) = co_await asio::async_write(socket, unsent.text, kNoThrow);
      if (error) co_return false;
      unsent.text = {};
    }
  } while (!SendNow(socket, unsent, error));
  co_return true;
}

Task<bool> WriteResponse(Socket& socket, Exchange& exchange, bool keep_alive) {
  if (IsHeadAndText(exchange)) {
    std::array<asio::const_buffer, 2> buffers = HeadAndText(exchange, keep_alive);
    boost::system::error_code error = co_await WriteAll(socket, buffers);
    ReportWriteError(exchange.res, error);
    co_return !error;
  }
  Unsent unsent = HeadAndPieces(exchange, keep_alive);
  boost::system::error_code error;
  if (SendNow(socket, unsent, error)) co_return true;
  co_return co_await FinishSending(socket, unsent, error);
}

Task<void> WriteBadRequest(Socket& socket, Exchange& exchange, unsigned version) {
  exchange.req.version = static_cast<int>(version == 10 ? 10 : 11);
  exchange.req.method.clear();
  BadRequest(exchange.res);
  co_await WriteResponse(socket, exchange, false);
}

enum class BodyOutcome { Complete, CutShort, Failed };

// Reads the body after the head into reader (or past it), answering "100 Continue" where the client
// waits for it. CutShort: the client stopped sending early; Failed: the connection is done.
// Apart from the request's own coroutine, so that requests without a body keep a smaller frame.
Task<BodyOutcome> ReadBody(Socket& socket, beast::flat_buffer& buffer, Exchange& exchange,
                           BodyReader* reader, bool& keep_alive) {
  const Request& req = exchange.req;
  RequestParser& parser = *exchange.parser;
  bool wants_body = reader != nullptr && reader->WantsBody();
  auto expect = req.headers.Get("Expect");
  bool expects_continue = req.version >= 11 && expect && EqualsIgnoreCase(*expect, "100-continue");
  if (expects_continue && !wants_body) {
    keep_alive = false;  // the client holds the body back; do not wait for it
    co_return BodyOutcome::Complete;
  }
  boost::system::error_code error;
  if (expects_continue) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    std::size_t written = 0;
    std::tie(error, written) =
        co_await asio::async_write(socket, asio::buffer(kContinue), kNoThrow);
    if (error) co_return BodyOutcome::Failed;
  }
  parser.SetBodySink(wants_body ? reader : nullptr);
  if (!ParseBuffered(buffer, parser, true, error) && !error)
    error = co_await Parse(socket, buffer, parser, true);
  if (!error) co_return BodyOutcome::Complete;
  if (!PeerGone(error)) {
    co_await WriteBadRequest(socket, exchange, static_cast<unsigned>(req.version));
    co_return BodyOutcome::Failed;
  }
  // The client stopped sending early; it may still be reading, so it gets the answer to what it
  // sent, without the body's values.
  keep_alive = false;
  co_return BodyOutcome::CutShort;
}

// Answers a request whose body's end cannot be told for sure; true when it is one. Such a
// connection is answered and closed rather than guessed at.
bool RefuseTransferEncoding(Exchange& exchange) {
  unsigned refusal = TransferEncodingRefusal(exchange.req.headers, exchange.req.version);
  if (refusal == 0) return false;
  exchange.req.method.clear();
  BadRequest(exchange.res,
             refusal == 501 ? "unsupported transfer encoding" : "bad transfer encoding");
  if (refusal == 501) {
    exchange.res.status = 501;
    exchange.res.body = "501 Not Implemented: unsupported transfer encoding";
  }
  return true;
}

// The route for a request whose head is in; null when no handler runs, the response decided.
const Route* RouteHead(const Router& router, const std::string& peer, Exchange& exchange) {
  Request& req = exchange.req;
  req.remote_address = peer;
  if (auto host = req.headers.Get("Host")) req.host.assign(*host);
  if (!ParseTarget(req)) {
    BadRequest(exchange.res);
    return nullptr;
  }
  if (!CheckHead(req, exchange.res)) return nullptr;
  return RouteRequest(router, req, exchange.res);
}

// Runs the route's handler, if any, and completes the response; false when the handler gave up.
bool Respond(const Route* route, Exchange& exchange, bool body_complete, bool& keep_alive) {
  if (route != nullptr) {
    if (auto failure =
            InvokeHandler(*route, *exchange.reader, body_complete, exchange.req, exchange.res)) {
      platform::LogLine(*failure);
      return false;
    }
  }
  CompleteResponse(exchange.res);
  if (auto connection = exchange.res.headers.Get("Connection");
      connection && EqualsIgnoreCase(*connection, "close"))
    keep_alive = false;
  return true;
}

// Closes the sending side first and drains briefly, so that a response is not lost to a reset
// caused by request bytes the server never read.
Task<void> CloseGracefully(Socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(Socket::shutdown_send, ignored);
  Timer timer(socket.get_executor());
  timer.expires_after(500ms);
  // A wait that completes just as the drain ends is already queued and runs after this
  // coroutine, and its socket, are gone: it reaches the socket only through this pointer,
  // cleared before returning. Both run on the connection's one thread.
  auto draining = std::make_shared<Socket*>(&socket);
  timer.async_wait([draining](const boost::system::error_code& error) {
    if (!error && *draining != nullptr) {
      boost::system::error_code ignore;
      (*draining)->cancel(ignore);
    }
  });
  char sink[4096];
  std::size_t drained = 0;
  while (drained < 256 * 1024) {
    auto [error, n] = co_await socket.async_read_some(asio::buffer(sink), kNoThrow);
    if (error) break;
    drained += n;
  }
  timer.cancel();
  *draining = nullptr;
  socket.close(ignored);
}

// A connection between requests: its socket, its peer's name and room for its wait for readiness,
// so that an idle connection is one allocation besides Asio's record of its descriptor.
struct Connection {
  Socket socket;
  std::string peer;
  alignas(std::max_align_t) unsigned char wait_room[128];
  bool wait_room_used = false;
};
using ConnectionPtr = std::unique_ptr<Connection>;

// Allocates a connection's wait in its room, or from the heap where it does not fit. Asio moves
// the handler, which owns the connection, out of the wait before giving the memory back.
template <class T>
struct WaitRoomAllocator {
  using value_type = T;
  explicit WaitRoomAllocator(Connection& c) : connection(&c) {}
  template <class U>
  WaitRoomAllocator(const WaitRoomAllocator<U>& other) : connection(other.connection) {}

  T* allocate(std::size_t n) {
    if (n * sizeof(T) <= sizeof connection->wait_room && alignof(T) <= alignof(std::max_align_t) &&
        !connection->wait_room_used) {
      connection->wait_room_used = true;
      return reinterpret_cast<T*>(connection->wait_room);
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    if (reinterpret_cast<unsigned char*>(p) == connection->wait_room)
      connection->wait_room_used = false;
    else
      std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WaitRoomAllocator<U>& other) const {
    return connection == other.connection;
  }

  Connection* connection;
};

// Serves a connection's requests for as long as they arrive without a wait, and hands the
// connection back once it has to wait for its next one (null once it is closed). The wait is the
// caller's, so that an idle connection holds no read buffer, parser or frame of this coroutine.
// waited: the outcome of the wait before, none when the connection was just accepted. A request is
// served in this coroutine, and only its slower paths (a head or body still arriving, a reply the
// socket does not take at once) in coroutines of their own.
Task<ConnectionPtr> ServeArrived(const Router& router, ExchangePool& exchanges, HeavyWork* heavy,
                                 ConnectionPtr connection,
                                 std::optional<boost::system::error_code> waited) {
  Socket& socket = connection->socket;
  if (!waited) {
    connection->peer = PeerText(socket);
    boost::system::error_code ignored;
    // Responses are written at once where the socket takes them.
    socket.non_blocking(true, ignored);
  }
  const std::string& peer = connection->peer;
  beast::flat_buffer buffer;  // the next request, and bytes read ahead such as pipelined requests
  std::unique_ptr<Exchange> exchange;
  if (waited && *waited) {
    co_await CloseGracefully(socket);
    co_return nullptr;
  }
  bool readable = waited.has_value();
  for (;;) {
    boost::system::error_code error;
    if (buffer.size() == 0) {
      if (buffer.capacity() > kIdleReadSize) buffer.shrink_to_fit();
      // The read goes behind the connections already waiting to be served: by then the next
      // request has often arrived, and the read takes it at once instead of failing with EAGAIN
      // and waiting for readiness (a system call fewer per request under load); done here, not
      // as an asynchronous read, it needs no second pass through the run queue either.
      if (!readable) co_await asio::post(asio::deferred);
      error = asio::error::would_block;
      std::size_t bytes = 0;
      if (readable || socket.non_blocking())
        bytes = socket.read_some(buffer.prepare(kIdleReadSize), error);
      readable = false;
      if (error == asio::error::would_block) co_return connection;
      if (error) break;
      buffer.commit(bytes);
    }

    exchange = exchanges.Take();
    RequestParser& parser = exchange->parser.emplace(exchange->req);
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);
    if (!ParseBuffered(buffer, parser, false, error) && !error)
      error = co_await Parse(socket, buffer, parser, false);
    if (error) {
      if (!PeerGone(error)) co_await WriteBadRequest(socket, *exchange, 11);
      break;
    }
    if (RefuseTransferEncoding(*exchange)) {
      co_await WriteResponse(socket, *exchange, false);
      break;
    }

    const Route* route = RouteHead(router, peer, *exchange);
    bool keep_alive = KeepAlive(exchange->req.headers, exchange->req.version);
    BodyReader* reader = nullptr;
    if (route != nullptr) reader = &exchange->reader.emplace(exchange->req, route->body_use);
    bool body_complete = true;
    if (!parser.is_done()) {
      BodyOutcome outcome = co_await ReadBody(socket, buffer, *exchange, reader, keep_alive);
      if (outcome == BodyOutcome::Failed) break;
      body_complete = outcome == BodyOutcome::Complete;
    }
    if (reader != nullptr && body_complete)
      while (!reader->DecodeSome()) co_await asio::post(asio::deferred);
    bool responded = false;
    auto respond = [&] { responded = Respond(route, *exchange, body_complete, keep_alive); };
    if (HeavyWork::Wanted(heavy, route, exchange->req))
      co_await heavy->Run(respond);
    else
      respond();
    if (!responded) break;

    // Written at once where the socket takes it all.
    if (IsHeadAndText(*exchange)) {
      std::array<asio::const_buffer, 2> buffers = HeadAndText(*exchange, keep_alive);
      WriteNow(socket, buffers, false, error);
      if (error == asio::error::would_block) {
        std::size_t written = 0;
        std::tie(error, written) = co_await asio::async_write(socket, buffers, kNoThrow);
      }
      ReportWriteError(exchange->res, error);
      if (error) break;
    } else {
      Unsent unsent = HeadAndPieces(*exchange, keep_alive);
      if (!SendNow(socket, unsent, error)) {
        bool written = co_await FinishSending(socket, unsent, error);
        if (!written) break;
      }
    }
    exchanges.Give(std::move(exchange));
    if (!keep_alive) break;
  }
  if (exchange) exchanges.Give(std::move(exchange));
  co_await CloseGracefully(socket);
  co_return nullptr;
}

void Serve(const Router& router, Worker& worker, ConnectionPtr connection,
           std::optional<boost::system::error_code> waited);

// Waits for the next request of a connection that has none in, with nothing allocated but the
// connection itself, then serves it again.
void AwaitNextRequest(const Router& router, Worker& worker, ConnectionPtr idle) {
  Connection& connection = *idle;
  connection.socket.async_wait(Socket::wait_read,
                               asio::bind_allocator(WaitRoomAllocator<void>(connection),
                                                    [&router, &worker, idle = std::move(idle)](
                                                        boost::system::error_code error) mutable {
                                                      Serve(router, worker, std::move(idle), error);
                                                    }));
}

// Serves connection on worker's thread for as long as its requests arrive without a wait.
void Serve(const Router& router, Worker& worker, ConnectionPtr connection,
           std::optional<boost::system::error_code> waited) {
  asio::co_spawn(worker.io, ServeArrived(router, worker.exchanges, worker.heavy, std::move(connection), waited),
                 [&router, &worker](std::exception_ptr, ConnectionPtr idle) {
                   if (idle)
                     AwaitNextRequest(router, worker, std::move(idle));
                   else
                     worker.connections.fetch_sub(1, std::memory_order_relaxed);
                 });
}

// Polls io until a handler runs, for period at most; true when one ran.
bool PollFor(asio::io_context& io, std::chrono::microseconds period) {
  const auto until = std::chrono::steady_clock::now() + period;
  do {
    if (io.poll_one() != 0) return true;
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// Serves what is ready. Console lines written meanwhile leave in one write once nothing is
// ready, or a millisecond after the first of them while the thread stays busy. Then the thread
// polls for a moment before it sleeps: under load the next request is seldom further away, and a
// thread asleep costs the sender that wakes it far more than the polls, an interrupt to another
// processor and, on a virtual machine, the host's rescheduling of it.
void RunWorker(asio::io_context& io) {
  constexpr auto kLinesWaitAtMost = std::chrono::milliseconds(1);
  constexpr auto kPollBeforeSleeping = std::chrono::microseconds(50);
  Timer lines_due(io.get_executor());
  bool lines_due_set = false;
  platform::DeferredLines lines([&] {
    if (lines_due_set) return;
    lines_due_set = true;
    lines_due.expires_after(kLinesWaitAtMost);
    lines_due.async_wait([&](const boost::system::error_code& error) {
      if (error) return;  // cancelled as the thread leaves: lines and the flag are gone
      lines_due_set = false;
      lines.Flush();
    });
  });
  while (!io.stopped()) {
    io.poll();
    lines.Flush();
    if (!PollFor(io, kPollBeforeSleeping)) io.run_one();
  }
}

}  // namespace

Task<void> ServeConnection(const Router& router, Socket socket) {
  ExchangePool exchanges;
  auto connection = std::make_unique<Connection>(std::move(socket));
  std::optional<boost::system::error_code> waited;
  while ((connection = co_await ServeArrived(router, exchanges, nullptr, std::move(connection), waited))) {
    auto [error] = co_await connection->socket.async_wait(Socket::wait_read, kNoThrow);
    waited = error;
  }
}

// One io_context per thread, each serving the connections handed to it: no run queue or lock is
// shared between threads. Every thread accepts from the listening socket, so that a thread busy
// with a heavy request holds up no new connection; where a socket can belong to one thread only,
// the first thread accepts and deals connections out in turn.
struct Server::Impl {
  Impl(const Router& r, ServerOptions o) : router(r) {
    unsigned threads = o.threads != 0 ? o.threads : platform::UsableCpuCount();
    for (unsigned i = 0; i < threads; ++i) {
      workers.push_back(std::make_unique<Worker>());
      work.push_back(asio::make_work_guard(workers.back()->io));
    }
    for (auto& worker : workers) {
      worker->acceptor.emplace(worker->io);
      worker->heavy = &heavy;
    }
  }

  void StopAll() {
    for (auto& worker : workers) worker->io.stop();
  }

  // Where the next connection accepted by accepting is served: there, unless another thread serves
  // fewer by more than a margin (the threads that wake first would otherwise take a whole burst).
  Worker& Placement(Worker& accepting) {
    constexpr std::size_t kMargin = 1;
    if (!shared_listener) {
      Worker& next = *workers[next_dealt];
      next_dealt = (next_dealt + 1) % workers.size();
      return next;
    }
    Worker* fewest = &accepting;
    for (auto& worker : workers)
      if (worker->connections.load(std::memory_order_relaxed) <
          fewest->connections.load(std::memory_order_relaxed))
        fewest = worker.get();
    return fewest->connections.load(std::memory_order_relaxed) + kMargin <
                   accepting.connections.load(std::memory_order_relaxed)
               ? *fewest
               : accepting;
  }

  // Starts the accept loops that are not running, the first thread's included.
  void StartAccepting() {
    for (auto& worker : workers) {
      if (!worker->accepting.exchange(true))
        asio::co_spawn(worker->io, AcceptLoop(*worker), asio::detached);
      if (!shared_listener) break;
    }
  }

  Task<void> AcceptLoop(Worker& accepting) {
    std::chrono::milliseconds pause{0};
    for (;;) {
      Worker& target = Placement(accepting);
      auto [error, socket] =
          co_await accepting.acceptor->async_accept(target.io.get_executor(), kNoThrow);
      if (error) {
        if (stopping) co_return;
        if (platform::IsTemporaryAcceptError(error) && &accepting != workers.front().get()) {
          // The first thread alone retries, and says so, until accepting works again.
          accepting.accepting = false;
          co_return;
        }
        if (platform::IsTemporaryAcceptError(error)) {
          pause = pause == 0ms ? 5ms : std::min<std::chrono::milliseconds>(pause * 2, 1s);
          platform::LogLine("http: Accept error: " + platform::ErrorText(error) + "; retrying in " +
                            DurationText(pause));
          Timer timer(accepting.io, pause);
          co_await timer.async_wait(kNoThrow);
          continue;
        }
        {
          std::lock_guard lock(fatal_lock);
          if (!fatal) fatal = error;
        }
        StopAll();
        co_return;
      }
      pause = 0ms;
      if (&accepting == workers.front().get()) StartAccepting();
      platform::EnableKeepAlive(socket, kKeepAlivePeriod);
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);  // each write is a whole reply or file piece
      target.connections.fetch_add(1, std::memory_order_relaxed);
      Serve(router, target, std::make_unique<Connection>(std::move(socket)), std::nullopt);
    }
  }

  const Router& router;
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  bool shared_listener = false;  // every worker has its handle on the listening socket
  std::size_t next_dealt = 0;    // without one: the worker that gets the next connection
  std::mutex fatal_lock;
  boost::system::error_code fatal;
  std::atomic<bool> stopping{false};
  HeavyWork heavy;  // after the workers: joined before their contexts go
};

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, options)) {}

Server::~Server() = default;

boost::system::error_code Server::Listen(const tcp::endpoint& endpoint) {
  Acceptor& listener = *impl_->workers.front()->acceptor;
  boost::system::error_code error = platform::OpenListener(listener, endpoint);
  if (error) return error;
  impl_->shared_listener = true;
  for (std::size_t i = 1; i < impl_->workers.size() && impl_->shared_listener; ++i)
    impl_->shared_listener = !platform::ShareListener(listener, *impl_->workers[i]->acceptor);
  return {};
}

std::uint16_t Server::port() const {
  boost::system::error_code error;
  return impl_->workers.front()->acceptor->local_endpoint(error).port();
}

boost::system::error_code Server::Run() {
  impl_->StartAccepting();
  // With a thread for each CPU the process may use, each thread keeps to its own CPU: a thread
  // that the scheduler moves shares a CPU with another meanwhile, and both threads' connections
  // wait, for tens of milliseconds under load.
  const std::vector<unsigned> cpus = platform::UsableCpus();
  const bool pinned = cpus.size() == impl_->workers.size();
  std::vector<std::thread> pool;
  for (std::size_t i = 1; i < impl_->workers.size(); ++i)
    pool.emplace_back([this, i, pinned, cpu = pinned ? cpus[i] : 0] {
      if (pinned) platform::PinCurrentThread(cpu);
      RunWorker(impl_->workers[i]->io);
    });
  if (pinned) platform::PinCurrentThread(cpus.front());
  RunWorker(impl_->workers.front()->io);
  for (auto& thread : pool) thread.join();
  return impl_->fatal;
}

void Server::Stop() {
  asio::post(impl_->workers.front()->io, [this] {
    impl_->stopping = true;
    boost::system::error_code ignored;
    impl_->workers.front()->acceptor->close(ignored);
    impl_->StopAll();
  });
}

}  // namespace http
