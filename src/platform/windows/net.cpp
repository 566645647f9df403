#include "platform/net.hpp"

#include <boost/asio/ip/v6_only.hpp>

#include <winsock2.h>
// After winsock2.h, which it needs.
#include <mstcpip.h>

namespace platform {

void EnableKeepAlive(TcpSocket& socket, std::chrono::seconds period) {
  // TCP_KEEPIDLE is not available everywhere here; SIO_KEEPALIVE_VALS sets both periods.
  tcp_keepalive settings{};
  settings.onoff = 1;
  settings.keepalivetime = static_cast<ULONG>(period.count() * 1000);
  settings.keepaliveinterval = static_cast<ULONG>(period.count() * 1000);
  DWORD returned = 0;
  ::WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0,
             &returned, nullptr, nullptr);
}

boost::system::error_code OpenListener(TcpAcceptor& acceptor,
                                       const boost::asio::ip::tcp::endpoint& endpoint) {
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (error) return error;
  // SO_REUSEADDR would let a second program bind the same port here; exclusive use makes a
  // busy port fail instead.
  BOOL exclusive = TRUE;
  if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0) {
    error.assign(::WSAGetLastError(), boost::system::system_category());
    acceptor.close();
    return error;
  }
  // IPv6 sockets default to IPv6 only here; all interfaces means IPv4 too.
  if (endpoint.protocol() == boost::asio::ip::tcp::v6())
    acceptor.set_option(boost::asio::ip::v6_only(false), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
  if (error) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return error;
}

int MoreToFollowFlag() { return 0; }

void HoldPartialSegments(TcpSocket&, bool) {}

// A socket is tied to the one completion port of its io_context.
boost::system::error_code ShareListener(TcpAcceptor&, TcpAcceptor&) {
  return boost::asio::error::operation_not_supported;
}

bool IsTemporaryAcceptError(const boost::system::error_code& error) {
  if (error.category() != boost::system::system_category()) return false;
  switch (error.value()) {
    case WSAEMFILE:
    case WSAENOBUFS:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAEINTR:
    case WSAEWOULDBLOCK:
    case WSAETIMEDOUT:
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR:  // a queued connection reset before it was accepted (Wine)
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      return true;
    default:
      return false;
  }
}

}  // namespace platform
