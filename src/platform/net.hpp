#pragma once
#include <chrono>

#include <boost/asio/ip/tcp.hpp>

namespace platform {

// TCP keep-alive with the given idle time and probe interval on an accepted connection.
void EnableKeepAlive(boost::asio::ip::tcp::socket& socket, std::chrono::seconds period);

// Opens, binds and starts listening, without letting another program share the port.
boost::system::error_code OpenListener(boost::asio::ip::tcp::acceptor& acceptor,
                             const boost::asio::ip::tcp::endpoint& endpoint);

// Accept failures that pass (out of descriptors or buffers, a connection reset while queued).
bool IsTemporaryAcceptError(const boost::system::error_code& error);

}  // namespace platform
