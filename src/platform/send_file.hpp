#pragma once
#include <cstddef>
#include <cstdint>

#include <boost/asio/ip/tcp.hpp>

namespace platform {

class File;

// Sends up to count bytes of file from offset on the socket without copying them through the
// program; the socket must be in non-blocking mode. Returns the count sent, 0 when the file ends
// before offset. On failure error is set: would_block when the socket takes nothing more for now,
// operation_not_supported when this file cannot be sent this way (read and write it instead).
std::size_t SendFileSome(boost::asio::ip::tcp::socket& socket, const File& file,
                         std::uint64_t offset, std::size_t count, boost::system::error_code& error);

}  // namespace platform
