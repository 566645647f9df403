#pragma once
#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace platform {

// Sockets bound to an io_context's own executor rather than the type-erased any_io_executor,
// which would cost an indirect call or two on every operation.
using SocketExecutor = boost::asio::io_context::executor_type;
using TcpSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, SocketExecutor>;
using TcpAcceptor = boost::asio::basic_socket_acceptor<boost::asio::ip::tcp, SocketExecutor>;

// TCP keep-alive with the given idle time and probe interval on an accepted connection.
void EnableKeepAlive(TcpSocket& socket, std::chrono::seconds period);

// Opens, binds and starts listening, without letting another program share the port.
boost::system::error_code OpenListener(TcpAcceptor& acceptor,
                                       const boost::asio::ip::tcp::endpoint& endpoint);

// Opens copy on the listening socket of listener, so that the thread of copy's io_context accepts
// from the same queue; operation_not_supported where a socket belongs to one io_context only.
boost::system::error_code ShareListener(TcpAcceptor& listener, TcpAcceptor& copy);

// The send flag that holds a write back until the next one, so that a response head and the file
// data after it leave in the same packets; 0 where there is none.
int MoreToFollowFlag();

// While held, data the socket cannot send yet leaves only in full segments, not in the small ones
// each write would end with: a file sent in bursts, as room frees, then costs the peer fewer
// packets to take in. Releasing sends what is held. Does nothing where there is no such option.
void HoldPartialSegments(TcpSocket& socket, bool hold);

// Accept failures that pass (out of descriptors or buffers, a connection reset while queued).
bool IsTemporaryAcceptError(const boost::system::error_code& error);

}  // namespace platform
