#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/response.hpp"

namespace http {

// Sends the region whole; false when it could not be (the file shrank, a read or the peer failed).
boost::asio::awaitable<bool> SendFileRegion(boost::asio::ip::tcp::socket& socket,
                                            const FileRegion& region);

}  // namespace http
