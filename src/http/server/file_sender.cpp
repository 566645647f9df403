#include "http/server/file_sender.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "platform/file.hpp"
#include "platform/send_file.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
constexpr std::uint64_t kZeroCopyChunk = 16 * 1024 * 1024;
// What one connection sends before the others of its thread get their turn: a fast reader would
// otherwise keep the thread for the whole file.
constexpr std::uint64_t kSendSlice = 2 * 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
// Larger than the largest segment, even on loopback: such a region leaves in several.
constexpr std::uint64_t kSeveralSegments = 64 * 1024;

// The region from offset on, read and written in chunks; false with why in failure when it could
// not be.
Task<bool> CopyFileRegion(Socket& socket, const platform::File& file, std::uint64_t offset,
                          std::uint64_t left, boost::system::error_code& failure) {
  auto chunk = std::make_unique<char[]>(kReadChunk);
  while (left > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kReadChunk));
    std::int64_t got = file.ReadAt(offset, {chunk.get(), want});
    if (got <= 0) {
      failure = got == 0 ? boost::system::error_code(asio::error::eof)
                         : make_error_code(boost::system::errc::io_error);
      co_return false;
    }
    auto [error, written] = co_await asio::async_write(
        socket, asio::buffer(chunk.get(), static_cast<std::size_t>(got)), kNoThrow);
    if (error) {
      failure = error;
      co_return false;
    }
    offset += static_cast<std::uint64_t>(got);
    left -= static_cast<std::uint64_t>(got);
  }
  co_return true;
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

}  // namespace

boost::system::error_code SendFileRegionNow(Socket& socket, const platform::File& file,
                                            std::uint64_t& offset, std::uint64_t& left) {
  boost::system::error_code error;
  if (left == 0) return error;
  // Setting the mode is a system call each time; the socket is usually non-blocking already.
  if (!socket.native_non_blocking()) socket.native_non_blocking(true, error);
  if (error) return asio::error::operation_not_supported;
  // The scope ends before the caller can wait for room.
  platform::SendFileScope scope;
  // Without the hold the file would leave in smaller segments than it must, each costing the
  // receiver its own wake-up and read; a region that fits one segment goes out whole anyway.
  SegmentHold hold(socket, left > kSeveralSegments);
  std::uint64_t slice = kSendSlice;
  while (left > 0) {
    if (slice == 0) return kSendPaused;
    std::size_t want = static_cast<std::size_t>(std::min({left, kZeroCopyChunk, slice}));
    std::size_t sent = scope.SendSome(socket, file, offset, want, error);
    if (error) return error;
    // Nothing sent means the file ended early: the announced length can no longer be kept.
    if (sent == 0) return asio::error::eof;
    offset += sent;
    left -= sent;
    slice -= sent;
  }
  return error;
}

Task<bool> SendFileRegion(Socket& socket, const FileRegion& region,
                          boost::system::error_code* failure) {
  boost::system::error_code ignored;
  boost::system::error_code& why = failure != nullptr ? *failure : ignored;
  std::uint64_t offset = region.offset;
  std::uint64_t left = region.length;
  while (boost::system::error_code error = SendFileRegionNow(socket, *region.file, offset, left)) {
    if (error == asio::error::would_block) {
      auto [wait_error] = co_await socket.async_wait(Socket::wait_write, kNoThrow);
      if (wait_error) {
        why = wait_error;
        co_return false;
      }
    } else if (error == kSendPaused) {
      co_await asio::post(asio::deferred);
    } else if (error == asio::error::operation_not_supported) {
      co_return co_await CopyFileRegion(socket, *region.file, offset, left, why);
    } else {
      why = error;
      co_return false;
    }
  }
  co_return true;
}

}  // namespace http
