#include "http/server/response_writer.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/result.hpp>

#include "http/server/response_head.hpp"
#include "platform/error_text.hpp"
#include "platform/file.hpp"
#include "platform/net.hpp"
#include "platform/send_file.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
using Pieces = std::vector<BodyPiece>;

constexpr std::uint64_t kZeroCopyChunk = 16 * 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
// Larger than the largest segment, even on loopback: such a region leaves in several.
constexpr std::uint64_t kSeveralSegments = 64 * 1024;

// What of a response is still to send, in order: the bytes in text, then the left bytes of file
// from offset, then the pieces from next on. A region that cannot go by sendfile is read into
// chunk a piece at a time, each piece then sent as text.
struct Unsent {
  std::array<asio::const_buffer, 2> text;
  const platform::File* file = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t left = 0;
  bool copy = false;
  std::unique_ptr<char[]> chunk;
  Pieces::const_iterator next;
  Pieces::const_iterator end;
  std::uint64_t turn_left = kSendSlice;  // file data this turn may still send
};

// Why sending stopped before the end.
enum class Stop {
  Sent,        // all of it is out
  SocketFull,  // the socket takes nothing more for now
  TurnOver,    // this turn's file data is used up: the thread's other connections go first
};

// The head, serialised into head, then the body text and the pieces. A small body text is copied
// after the head, so that the reply is one buffer, sent with one plain send.
Unsent Prepare(const Request& req, const Response& res, bool keep_alive, std::string& head) {
  constexpr std::size_t kBodyJoinedUpTo = 2048;  // within the head buffer kept for reuse
  SerializeHead(req, res, keep_alive, head);
  Unsent unsent;
  unsent.next = unsent.end = res.pieces.end();
  if (req.method == "HEAD" || !BodyAllowed(res.status)) {
    unsent.text = {asio::buffer(head), {}};
    return unsent;
  }
  unsent.next = res.pieces.begin();
  if (res.body.size() <= kBodyJoinedUpTo) {
    head += res.body;
    unsent.text = {asio::buffer(head), {}};
  } else {
    unsent.text = {asio::buffer(head), asio::buffer(res.body)};
  }
  return unsent;
}

// Whether file data follows what is in text; a send before it may wait for it.
bool FileDataFollows(const Unsent& unsent) {
  if (unsent.left != 0) return true;
  if (unsent.next == unsent.end) return false;
  const auto* region = std::get_if<FileRegion>(&*unsent.next);
  return region != nullptr && region->length != 0;
}

// Holds partial segments back while it lives, if told to.
class SegmentHold {
 public:
  SegmentHold(Socket& socket, bool hold) : socket_(hold ? &socket : nullptr) {
    if (socket_ != nullptr) platform::HoldPartialSegments(*socket_, true);
  }
  SegmentHold(const SegmentHold&) = delete;
  SegmentHold& operator=(const SegmentHold&) = delete;
  ~SegmentHold() {
    if (socket_ != nullptr) platform::HoldPartialSegments(*socket_, false);
  }

 private:
  Socket* socket_;
};

// The sends below wrap Asio's non-blocking socket operations, and fail with their error code.
using SendResult = boost::system::result<void>;

// Sends of text what the socket takes at once, moving it past what went out; would_block when the
// socket is full before the end.
SendResult SendText(Socket& socket, std::array<asio::const_buffer, 2>& text, bool more_follows) {
  const int flags = more_follows ? platform::MoreToFollowFlag() : 0;
  boost::system::error_code error;
  while (asio::buffer_size(text) != 0) {
    // One buffer goes out with a plain send, which costs the kernel less than a gathered write.
    std::size_t n =
        text[1].size() == 0 ? socket.send(text[0], flags, error) : socket.send(text, flags, error);
    if (error) return error;
    for (auto& buffer : text) {
      std::size_t drop = std::min(n, buffer.size());
      buffer += drop;
      n -= drop;
    }
  }
  return {};
}

// Sends the region by sendfile as far as the socket and the turn take it, moving it past what
// went out; would_block when the socket is full, operation_not_supported when the region must be
// read and written instead, eof when the file ended before the region.
SendResult SendRegion(Socket& socket, std::optional<platform::SendFileScope>& scope,
                      Unsent& unsent) {
  boost::system::error_code error;
  // Setting the mode is a system call each time; the socket is usually non-blocking already.
  if (!socket.native_non_blocking()) socket.native_non_blocking(true, error);
  if (error) return asio::error::operation_not_supported;
  if (!scope) scope.emplace();
  // Without the hold the file would leave in smaller segments than it must, each costing the
  // receiver its own wake-up and read; a region that fits one segment goes out whole anyway.
  SegmentHold hold(socket, unsent.left > kSeveralSegments);
  while (unsent.left > 0 && unsent.turn_left > 0) {
    const auto want =
        static_cast<std::size_t>(std::min({unsent.left, kZeroCopyChunk, unsent.turn_left}));
    const boost::system::result<std::size_t> sent =
        scope->SendSome(socket, *unsent.file, unsent.offset, want);
    if (!sent) return sent.error();
    // Nothing sent means the file ended early: the announced length can no longer be kept.
    if (*sent == 0) return asio::error::eof;
    unsent.offset += *sent;
    unsent.left -= *sent;
    unsent.turn_left -= *sent;
  }
  return {};
}

// Reads the region's next chunk into text, as far as the turn takes it; eof when the file ended
// before the region.
SendResult ReadChunk(Unsent& unsent) {
  if (!unsent.chunk) unsent.chunk = std::make_unique<char[]>(kReadChunk);
  const auto want = static_cast<std::size_t>(
      std::min({unsent.left, std::uint64_t{kReadChunk}, unsent.turn_left}));
  const std::int64_t got = unsent.file->ReadAt(unsent.offset, {unsent.chunk.get(), want});
  if (got == 0) return asio::error::eof;
  if (got < 0) return make_error_code(boost::system::errc::io_error);
  const auto length = static_cast<std::uint64_t>(got);
  unsent.text = {asio::buffer(unsent.chunk.get(), static_cast<std::size_t>(length)), {}};
  unsent.offset += length;
  unsent.left -= length;
  unsent.turn_left -= length;
  return {};
}

// Sends what the socket and the turn take at once, moving unsent past it; why it stopped, or the
// failure of a send or of a file.
boost::system::result<Stop> SendNow(Socket& socket, Unsent& unsent) {
  // Held across the sendfile calls of this turn, and ended before the caller waits.
  std::optional<platform::SendFileScope> scope;
  for (;;) {
    SendResult sent;
    if (asio::buffer_size(unsent.text) != 0) {
      sent = SendText(socket, unsent.text, FileDataFollows(unsent));
    } else if (unsent.left != 0) {
      if (unsent.turn_left == 0) return Stop::TurnOver;
      if (!unsent.copy) {
        sent = SendRegion(socket, scope, unsent);
        if (!sent && sent.error() == asio::error::operation_not_supported) {
          unsent.copy = true;
          continue;
        }
      } else {
        sent = ReadChunk(unsent);
      }
    } else if (unsent.next == unsent.end) {
      return Stop::Sent;
    } else {
      const BodyPiece& piece = *unsent.next++;
      if (const auto* text = std::get_if<std::string>(&piece)) {
        unsent.text = {asio::buffer(*text), {}};
      } else {
        const auto& region = std::get<FileRegion>(piece);
        unsent.file = region.file.get();
        unsent.offset = region.offset;
        unsent.left = region.length;
        unsent.copy = false;
      }
    }
    if (!sent) {
      if (sent.error() == asio::error::would_block) return Stop::SocketFull;
      return sent.error();
    }
  }
}

std::optional<text::Failure> Failed(const Response& res, const boost::system::error_code& error) {
  text::Failure failure{platform::ErrorText(error)};
  if (res.on_write_error) res.on_write_error(failure.message);
  return failure;
}

}  // namespace

Task<std::optional<text::Failure>> WriteResponse(Socket& socket, const Request& req,
                                                 const Response& res, bool keep_alive,
                                                 std::string& head) {
  Unsent unsent = Prepare(req, res, keep_alive, head);
  for (;;) {
    boost::system::result<Stop> stop = SendNow(socket, unsent);
    if (!stop) co_return Failed(res, stop.error());
    if (*stop == Stop::Sent) co_return std::nullopt;
    if (*stop == Stop::TurnOver) {
      co_await asio::post(asio::deferred);
    } else if (asio::buffer_size(unsent.text) != 0) {
      // Bytes wait best in Asio's own write, which on Windows is the completion port's.
      auto [error, written] = co_await asio::async_write(socket, unsent.text, kNoThrow);
      if (error) co_return Failed(res, error);
      unsent.text = {};
    } else {
      auto [error] = co_await socket.async_wait(Socket::wait_write, kNoThrow);
      if (error) co_return Failed(res, error);
    }
    unsent.turn_left = kSendSlice;
  }
}

}  // namespace http
