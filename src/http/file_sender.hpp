#pragma once
#include <cstdint>

#include "http/response.hpp"
#include "http/socket.hpp"

namespace http {

// Sends the left bytes of file from offset as far as the socket takes them at once, moving offset
// and left past what went out. True once all is sent; otherwise error says why not: would_block
// when the socket is full, operation_not_supported when the rest must be read and written instead,
// eof when the file ended early, or the failure.
bool SendFileRegionNow(Socket& socket, const platform::File& file, std::uint64_t& offset,
                       std::uint64_t& left, boost::system::error_code& error);

// Sends the region whole; false when it could not be (the file shrank, a read or the peer failed).
Task<bool> SendFileRegion(Socket& socket, const FileRegion& region);

}  // namespace http
