#include "http/file_sender.hpp"

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platform/file.hpp"

namespace http {

boost::asio::awaitable<bool> SendFileRegion(boost::asio::ip::tcp::socket& socket,
                                            const FileRegion& region) {
  constexpr std::size_t kChunk = 64 * 1024;
  auto chunk = std::make_unique<char[]>(kChunk);
  std::uint64_t offset = region.offset;
  std::uint64_t left = region.length;
  while (left > 0) {
    std::size_t want = left < kChunk ? static_cast<std::size_t>(left) : kChunk;
    std::int64_t got = region.file->ReadAt(offset, {chunk.get(), want});
    if (got <= 0) co_return false;
    auto [error, written] = co_await boost::asio::async_write(
        socket, boost::asio::buffer(chunk.get(), static_cast<std::size_t>(got)),
        boost::asio::as_tuple(boost::asio::use_awaitable));
    if (error) co_return false;
    offset += static_cast<std::uint64_t>(got);
    left -= static_cast<std::uint64_t>(got);
  }
  co_return true;
}

}  // namespace http
