#include "http/server/connection.hpp"

#include <memory>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

#include "http/dispatch.hpp"
#include "http/server/framing.hpp"
#include "http/server/keep_alive.hpp"
#include "http/server/lines_written.hpp"
#include "http/server/response_writer.hpp"
#include "platform/logger.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using namespace std::chrono_literals;

using Timer = asio::steady_timer::rebind_executor<Executor>::other;

constexpr std::size_t kHeaderLimit = 1024 * 1024;
constexpr std::size_t kReadLimit = 64 * 1024;
constexpr std::size_t kIdleReadSize = 1024;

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

// Feeds the parser what buffer holds: nothing once the head (or, with whole_message, the whole
// request) is in, need_more when more must be read, else the parse error. Pipelined bytes past it
// stay in buffer.
boost::system::error_code ParseBuffered(beast::flat_buffer& buffer, RequestParser& parser,
                                        bool whole_message) {
  auto finished = [&] { return whole_message ? parser.is_done() : parser.is_header_done(); };
  boost::system::error_code error;
  while (!finished() && buffer.size() != 0) {
    std::size_t used = parser.Put(buffer.data(), error);
    buffer.consume(used);
    if (error == bhttp::error::need_more) error = {};
    if (error || used == 0) break;
  }
  if (!error && !finished()) error = bhttp::error::need_more;
  return error;
}

// Parses what buffer holds and reads on until the head (or, with whole_message, the whole
// request) is in.
Task<boost::system::error_code> Parse(Socket& socket, beast::flat_buffer& buffer,
                                      RequestParser& parser, bool whole_message) {
  boost::system::error_code error;
  while ((error = ParseBuffered(buffer, parser, whole_message)) == bhttp::error::need_more) {
    error = co_await ReadMore(socket, buffer, parser);
    if (error) co_return error;
  }
  co_return error;
}

Task<void> WriteBadRequest(Socket& socket, Exchange& exchange, unsigned version) {
  exchange.req.version = static_cast<int>(version == 10 ? 10 : 11);
  exchange.req.method.clear();
  BadRequest(exchange.res);
  co_await WriteResponse(socket, exchange.req, exchange.res, false, exchange.head);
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
  error = ParseBuffered(buffer, parser, true);
  if (error == bhttp::error::need_more) error = co_await Parse(socket, buffer, parser, true);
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

// Runs the rest of the pipeline; false when the handler gave up, the response not to be sent.
bool Respond(const Route* route, Exchange& exchange, bool body_complete, bool& keep_alive) {
  BodyReader* reader = exchange.reader ? &*exchange.reader : nullptr;
  if (auto failure = DispatchBody(route, reader, body_complete, exchange.req, exchange.res)) {
    platform::LogLine(failure->message);
    return false;
  }
  if (auto connection = exchange.res.headers.Get("Connection");
      connection && EqualsIgnoreCase(*connection, "close"))
    keep_alive = false;
  return true;
}

// Runs print with the console lines it prints held for the exchange: they go out with the
// thread's pass where it has one, else as print returns.
template <class Print>
void PrintFor(const ServingThread& thread, Exchange& exchange, Print print) {
  if (thread.pass == nullptr) {
    platform::HoldLines hold(exchange.lines);
    print();
    return;
  }
  {
    platform::HoldLines hold(exchange.lines, platform::HoldLines::kKeep);
    print();
  }
  if (ConsolePass::Ticket ticket = thread.pass->Keep(exchange.lines); ticket.pass != 0)
    exchange.pass = ticket;
}

// Returns once the exchange's console lines are written, without waiting where they are.
Task<void> LinesOut(const ServingThread& thread, const Exchange& exchange) {
  if (exchange.pass.pass != 0 && !thread.pass->IsWritten(exchange.pass))
    co_await thread.pass->Written(exchange.pass);
  if (!exchange.lines.Written()) co_await LinesWritten<Executor>(exchange.lines);
}

bool LinesAreOut(const ServingThread& thread, const Exchange& exchange) {
  return (exchange.pass.pass == 0 || thread.pass->IsWritten(exchange.pass)) &&
         exchange.lines.Written();
}

// A failed delivery is reported once the handler is done; its lines are held with the request's.
void HoldWriteErrorLines(const ServingThread& thread, Exchange& exchange) {
  if (!exchange.res.on_write_error) return;
  exchange.on_write_error = std::move(exchange.res.on_write_error);
  exchange.res.on_write_error = [thread, held = &exchange](const std::string& text) {
    PrintFor(thread, *held, [&] { held->on_write_error(text); });
  };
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

}  // namespace

// A request is served in this coroutine, and only its slower paths (a head or body still
// arriving) in coroutines of their own; its reply leaves through WriteResponse.
Task<ConnectionPtr> ServeArrived(const Router& router, ServingThread thread,
                                 ConnectionPtr connection,
                                 std::optional<boost::system::error_code> waited) {
  ExchangePool& exchanges = *thread.exchanges;
  HeavyWork* const heavy = thread.heavy;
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
  // A new connection's first request has usually arrived with it, and it has waited for the
  // accept already: it is read at once.
  bool first = !waited.has_value();
  for (;;) {
    boost::system::error_code error;
    if (buffer.size() == 0) {
      if (buffer.capacity() > kIdleReadSize) buffer.shrink_to_fit();
      // The read goes behind the connections already waiting to be served: by then the next
      // request has often arrived, and the read takes it at once instead of failing with EAGAIN
      // and waiting for readiness (a system call fewer per request under load); done here, not
      // as an asynchronous read, it needs no second pass through the run queue either.
      if (!readable && !first) {
        if (thread.turns != nullptr)
          co_await thread.turns->Wait();
        else
          co_await asio::post(asio::deferred);
      }
      first = false;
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
    error = ParseBuffered(buffer, parser, false);
    if (error == bhttp::error::need_more) error = co_await Parse(socket, buffer, parser, false);
    if (error) {
      if (!PeerGone(error)) co_await WriteBadRequest(socket, *exchange, 11);
      break;
    }
    if (RefuseTransferEncoding(*exchange)) {
      co_await WriteResponse(socket, exchange->req, exchange->res, false, exchange->head);
      break;
    }

    exchange->req.remote_address = peer;
    const Route* route = DispatchHead(router, exchange->req, exchange->res);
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
    if (HeavyWork::Wanted(heavy, route, exchange->req)) {
      auto respond_there = [&] {
        platform::HoldLines hold(exchange->lines);
        respond();
      };
      co_await heavy->Run(respond_there);
    } else {
      PrintFor(thread, *exchange, respond);
    }
    // Nothing leaves the connection, reply or closing, before the request's console lines are
    // written; only a request that printed waits.
    if (!LinesAreOut(thread, *exchange)) co_await LinesOut(thread, *exchange);
    if (!responded) break;
    HoldWriteErrorLines(thread, *exchange);
    if (co_await WriteResponse(socket, exchange->req, exchange->res, keep_alive, exchange->head))
      break;
    exchanges.Give(std::move(exchange));
    if (!keep_alive) break;
  }
  if (exchange) {
    if (!LinesAreOut(thread, *exchange)) co_await LinesOut(thread, *exchange);
    exchanges.Give(std::move(exchange));
  }
  co_await CloseGracefully(socket);
  co_return nullptr;
}

Task<void> ServeConnection(const Router& router, Socket socket) {
  ExchangePool exchanges;
  auto connection = std::make_unique<Connection>(std::move(socket));
  std::optional<boost::system::error_code> waited;
  while (
      (connection = co_await ServeArrived(router, {&exchanges}, std::move(connection), waited))) {
    auto [error] = co_await connection->socket.async_wait(Socket::wait_read, kNoThrow);
    waited = error;
  }
}

}  // namespace http
