/*
 * Opens listening TCP sockets, tunes connected ones and sorts accept failures. OpenListener and
 * ShareListener report failure through an error code, while the option setters ignore what
 * setsockopt returns, so a connection carries on without the option.
 */
#include "platform/net.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

void EnableKeepAlive(TcpSocket& socket, std::chrono::seconds period) {
  int fd = socket.native_handle();
  int on = 1;
  int seconds = static_cast<int>(period.count());
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

boost::system::error_code OpenListener(TcpAcceptor& acceptor,
                                       const boost::asio::ip::tcp::endpoint& endpoint) {
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  // Each step runs only if those before it succeeded, so error keeps the first failure. The option
  // must precede bind, which is what consults it.
  if (!error) {
    // On POSIX SO_REUSEADDR only allows rebinding over TIME_WAIT; it never shares a live port.
    acceptor.set_option(boost::asio::socket_base::reuse_address(true), error);
  }
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
  return error;
}

boost::system::error_code ShareListener(TcpAcceptor& listener, TcpAcceptor& copy) {
  boost::system::error_code error;
  // The duplicate refers to the same listening socket, hence the one queue, yet closing either
  // descriptor leaves the other listening.
  const int descriptor = ::fcntl(listener.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (descriptor < 0) return {errno, boost::system::system_category()};
  copy.assign(listener.local_endpoint(error).protocol(), descriptor, error);
  // copy owns the descriptor only once assign has succeeded.
  if (error) ::close(descriptor);
  return error;
}

int MoreToFollowFlag() {
#ifdef MSG_MORE
  return MSG_MORE;
#else
  return 0;
#endif
}

void HoldPartialSegments(TcpSocket& socket, bool hold) {
#ifdef TCP_CORK
  int on = hold ? 1 : 0;
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
#else
  (void)socket;
  (void)hold;
#endif
}

bool IsTemporaryAcceptError(const boost::system::error_code& error) {
  // The values below are errno numbers, which mean this in the system category alone.
  if (error.category() != boost::system::system_category()) return false;
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
    case EAGAIN:
    case EPROTO:
    // Linux reports this when firewall rules forbid a connection, which leaves the listener
    // usable.
    case EPERM:
      return true;
    default:
      return false;
  }
}

}  // namespace platform
