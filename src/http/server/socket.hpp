#pragma once
// The types the connections are served with, all on the io_context's own executor.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/deferred.hpp>

#include "platform/net.hpp"

namespace http {

using Executor = platform::SocketExecutor;
using Socket = platform::TcpSocket;
using Acceptor = platform::TcpAcceptor;

template <class T>
using Task = boost::asio::awaitable<T, Executor>;

// An operation awaited straight from a coroutine, its error in the result rather than thrown;
// deferred, it needs no coroutine frame of its own as use_awaitable would.
constexpr auto kNoThrow = boost::asio::as_tuple(boost::asio::deferred);

}  // namespace http
