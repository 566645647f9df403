#include "http/file_sender.hpp"

#include <algorithm>
#include <memory>

#include <boost/asio/write.hpp>

#include "platform/file.hpp"
#include "platform/send_file.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
constexpr std::uint64_t kZeroCopyChunk = 16 * 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
// Larger than the largest segment, even on loopback: such a region leaves in several.
constexpr std::uint64_t kSeveralSegments = 64 * 1024;

// The region from offset on, read and written in chunks.
Task<bool> CopyFileRegion(Socket& socket, const platform::File& file, std::uint64_t offset,
                          std::uint64_t left) {
  auto chunk = std::make_unique<char[]>(kReadChunk);
  while (left > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kReadChunk));
    std::int64_t got = file.ReadAt(offset, {chunk.get(), want});
    if (got <= 0) co_return false;
    auto [error, written] = co_await asio::async_write(
        socket, asio::buffer(chunk.get(), static_cast<std::size_t>(got)), kNoThrow);
    if (error) co_return false;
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

bool SendFileRegionNow(Socket& socket, const platform::File& file, std::uint64_t& offset,
                       std::uint64_t& left, boost::system::error_code& error) {
  error.clear();
  if (left == 0) return true;
  // Setting the mode is a system call each time; the socket is usually non-blocking already.
  if (!socket.native_non_blocking()) socket.native_non_blocking(true, error);
  if (error) {
    error = asio::error::operation_not_supported;
    return false;
  }
  // The scope ends before the caller can wait for room.
  platform::SendFileScope scope;
  // Without the hold the file would leave in smaller segments than it must, each costing the
  // receiver its own wake-up and read; a region that fits one segment goes out whole anyway.
  SegmentHold hold(socket, left > kSeveralSegments);
  while (left > 0) {
    std::size_t want = static_cast<std::size_t>(std::min(left, kZeroCopyChunk));
    std::size_t sent = scope.SendSome(socket, file, offset, want, error);
    if (error) return false;
    // Nothing sent means the file ended early: the announced length can no longer be kept.
    if (sent == 0) {
      error = asio::error::eof;
      return false;
    }
    offset += sent;
    left -= sent;
  }
  return true;
}

Task<bool> SendFileRegion(Socket& socket, const FileRegion& region) {
  std::uint64_t offset = region.offset;
  std::uint64_t left = region.length;
  boost::system::error_code error;
  while (!SendFileRegionNow(socket, *region.file, offset, left, error)) {
    if (error == asio::error::would_block) {
      auto [wait_error] = co_await socket.async_wait(Socket::wait_write, kNoThrow);
      if (wait_error) co_return false;
    } else if (error == asio::error::operation_not_supported) {
      co_return co_await CopyFileRegion(socket, *region.file, offset, left);
    } else {
      co_return false;
    }
  }
  co_return true;
}

}  // namespace http
