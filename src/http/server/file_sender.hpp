#pragma once
// Sending file data from the socket side: sendfile where the system has it, in slices between
// which the thread's other connections run.
#include <cstdint>

#include <boost/asio/error.hpp>

#include "http/response.hpp"
#include "http/server/socket.hpp"

namespace http {

// The error of a send that stopped, its slice used up, so that the thread's other connections
// run before it goes on.
inline constexpr auto kSendPaused = boost::asio::error::in_progress;

// Sends the left bytes of file from offset as far as the socket takes them at once, and no more
// than a slice, moving offset and left past what went out. Nothing once all is sent; otherwise
// why not: would_block when the socket is full, kSendPaused when the slice is used up,
// operation_not_supported when the rest must be read and written instead, eof when the file ended
// early, or the failure.
boost::system::error_code SendFileRegionNow(Socket& socket, const platform::File& file,
                                            std::uint64_t& offset, std::uint64_t& left);

// Sends the region whole; false when it could not be (the file shrank, a read or the peer failed),
// with why in failure when it is given.
Task<bool> SendFileRegion(Socket& socket, const FileRegion& region,
                          boost::system::error_code* failure = nullptr);

}  // namespace http
