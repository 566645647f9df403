#include "http/server/response_writer.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "http/server/file_sender.hpp"
#include "http/server/response_head.hpp"
#include "platform/error_text.hpp"
#include "platform/net.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
using Pieces = std::vector<BodyPiece>;

// What of a response is still to send: text first, then the rest of region (left bytes from
// offset), then the pieces from next on.
struct Unsent {
  std::array<asio::const_buffer, 2> text;
  const FileRegion* region = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t left = 0;
  Pieces::const_iterator next;
  Pieces::const_iterator end;
};

// The whole response, its head serialised into head. The head goes out with the body text, or
// with the first text piece; a small body text is copied after it, so that the reply is one
// buffer, sent with one plain send.
Unsent Prepare(const Request& req, const Response& res, bool keep_alive, std::string& head) {
  constexpr std::size_t kBodyJoinedUpTo = 2048;  // within the head buffer kept for reuse
  SerializeHead(req, res, keep_alive, head);
  Unsent unsent;
  unsent.next = unsent.end = res.pieces.end();
  if (req.method == "HEAD" || !BodyAllowed(res.status)) {
    unsent.text = {asio::buffer(head), {}};
  } else if (!res.pieces.empty()) {
    unsent.text = {asio::buffer(head), {}};
    unsent.next = res.pieces.begin();
    if (const auto* text = std::get_if<std::string>(&*unsent.next)) {
      unsent.text[1] = asio::buffer(*text);
      ++unsent.next;
    }
  } else if (res.body.size() <= kBodyJoinedUpTo) {
    head += res.body;
    unsent.text = {asio::buffer(head), {}};
  } else {
    unsent.text = {asio::buffer(head), asio::buffer(res.body)};
  }
  return unsent;
}

// Whether the piece at position is file data to send; a write before it may wait for it.
bool FileDataAt(Pieces::const_iterator position, Pieces::const_iterator end) {
  if (position == end) return false;
  const auto* region = std::get_if<FileRegion>(&*position);
  return region != nullptr && region->length != 0;
}

// Sends of the buffers what the socket takes at once, moving them past it; when some is left, why
// (would_block when the socket is merely full).
boost::system::error_code SendTextNow(Socket& socket, std::array<asio::const_buffer, 2>& buffers,
                                      bool more_follows) {
  const int flags = more_follows ? platform::MoreToFollowFlag() : 0;
  boost::system::error_code error;
  while (asio::buffer_size(buffers) != 0) {
    // One buffer goes out with a plain send, which costs the kernel less than a gathered write.
    std::size_t n = buffers[1].size() == 0 ? socket.send(buffers[0], flags, error)
                                           : socket.send(buffers, flags, error);
    if (error) return error;
    for (auto& buffer : buffers) {
      std::size_t drop = std::min(n, buffer.size());
      buffer += drop;
      n -= drop;
    }
  }
  return error;
}

// Sends what the socket takes at once, moving unsent past it; nothing once all is sent. Otherwise
// why it stopped: would_block when the socket is full, kSendPaused when the thread's
// other connections are to run first, operation_not_supported when the region must be read and
// written instead, or the failure.
boost::system::error_code SendNow(Socket& socket, Unsent& unsent) {
  for (;;) {
    if (auto error = SendTextNow(socket, unsent.text, FileDataAt(unsent.next, unsent.end)))
      return error;
    if (unsent.region != nullptr) {
      if (auto error = SendFileRegionNow(socket, *unsent.region->file, unsent.offset, unsent.left))
        return error;
      unsent.region = nullptr;
    }
    if (unsent.next == unsent.end) return {};
    if (const auto* text = std::get_if<std::string>(&*unsent.next)) {
      unsent.text = {asio::buffer(*text), asio::const_buffer()};
    } else {
      unsent.region = &std::get<FileRegion>(*unsent.next);
      unsent.offset = unsent.region->offset;
      unsent.left = unsent.region->length;
    }
    ++unsent.next;
  }
}

bool Failed(const Response& res, const boost::system::error_code& error) {
  if (res.on_write_error) res.on_write_error(platform::ErrorText(error));
  return false;
}

}  // namespace

// The buffers are held in named variables across each co_await: conditional expressions inside a
// co_await operand are miscompiled by some compilers.
Task<bool> WriteResponse(Socket& socket, const Request& req, const Response& res, bool keep_alive,
                         std::string& head) {
  Unsent unsent = Prepare(req, res, keep_alive, head);
  while (boost::system::error_code error = SendNow(socket, unsent)) {
    if (error == kSendPaused) {
      co_await asio::post(asio::deferred);
    } else if (error != asio::error::would_block && error != asio::error::operation_not_supported) {
      co_return Failed(res, error);
    }
    if (unsent.region != nullptr) {
      const FileRegion rest{unsent.region->file, unsent.offset, unsent.left};
      boost::system::error_code failure;
      if (!co_await SendFileRegion(socket, rest, &failure)) co_return Failed(res, failure);
      unsent.region = nullptr;
    } else {
      std::size_t written = 0;
      std::tie(error, written) = co_await asio::async_write(socket, unsent.text, kNoThrow);
      if (error) co_return Failed(res, error);
      unsent.text = {};
    }
  }
  co_return true;
}

}  // namespace http
