#pragma once
#include <chrono>

#include <boost/asio/ip/tcp.hpp>

namespace platform {

// TCP keep-alive with the given idle time and probe interval on an accepted connection.
void EnableKeepAlive(boost::asio::ip::tcp::socket& socket, std::chrono::seconds period);

// Opens, binds and starts listening, without letting another program share the port.
boost::system::error_code OpenListener(boost::asio::ip::tcp::acceptor& acceptor,
                                       const boost::asio::ip::tcp::endpoint& endpoint);

// The send flag that holds a write back until the next one, so that a response head and the file
// data after it leave in the same packets; 0 where there is none.
int MoreToFollowFlag();

// Accept failures that pass (out of descriptors or buffers, a connection reset while queued).
bool IsTemporaryAcceptError(const boost::system::error_code& error);

}  // namespace platform
