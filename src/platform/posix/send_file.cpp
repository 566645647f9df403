#include "platform/send_file.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>

#include <pthread.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif

#include "platform/file.hpp"

namespace platform {

#if defined(__linux__)

std::size_t SendFileSome(boost::asio::ip::tcp::socket& socket, const File& file,
                         std::uint64_t offset, std::size_t count,
                         boost::system::error_code& error) {
  // sendfile has no MSG_NOSIGNAL: hold SIGPIPE back for this thread and take back the one a
  // vanished peer raises, so that it never ends the process.
  sigset_t pipe_only;
  sigset_t previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  off_t position = static_cast<off_t>(offset);
  ssize_t sent;
  do {
    sent =
        ::sendfile(socket.native_handle(), static_cast<int>(file.NativeHandle()), &position, count);
  } while (sent < 0 && errno == EINTR);
  int failure = sent < 0 ? errno : 0;
  // Also after a partial count: sendfile may raise SIGPIPE for a later piece and still report
  // the bytes it sent before.
  if (!sigismember(&previous, SIGPIPE)) {
    const timespec no_wait{};
    sigtimedwait(&pipe_only, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  if (sent >= 0) {
    error.clear();
    return static_cast<std::size_t>(sent);
  }
  switch (failure) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      error = boost::asio::error::would_block;
      break;
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
      error = boost::asio::error::operation_not_supported;
      break;
    default:
      error = boost::system::error_code(failure, boost::system::system_category());
  }
  return 0;
}

#else

std::size_t SendFileSome(boost::asio::ip::tcp::socket&, const File&, std::uint64_t, std::size_t,
                         boost::system::error_code& error) {
  error = boost::asio::error::operation_not_supported;
  return 0;
}

#endif

}  // namespace platform
