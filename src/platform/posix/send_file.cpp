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

namespace {

sigset_t PipeOnly() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  return pipe_only;
}

// Whether the process ignores SIGPIPE, as the programs set at start-up before serving. Asked once:
// nothing sets it back, and a process that starts ignoring it later only keeps holding it back.
bool BrokenPipesIgnored() {
  static const bool ignored = [] {
    struct sigaction current {};
    return ::sigaction(SIGPIPE, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
           current.sa_handler == SIG_IGN;
  }();
  return ignored;
}

}  // namespace

// A SIGPIPE a vanished peer raises while it is blocked is taken back before unblocking it, so
// that it never ends the process. Where SIGPIPE is ignored it cannot, and is left alone.
SendFileScope::SendFileScope() {
  if (BrokenPipesIgnored()) {
    was_held_ = true;
    return;
  }
  const sigset_t pipe_only = PipeOnly();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  was_held_ = sigismember(&previous, SIGPIPE) == 1;
}

SendFileScope::~SendFileScope() {
  if (was_held_) return;
  const sigset_t pipe_only = PipeOnly();
  // Taken back whatever the sends reported: sendfile may raise SIGPIPE for a later piece and
  // still report the bytes it sent before.
  const timespec no_wait{};
  sigtimedwait(&pipe_only, nullptr, &no_wait);
  pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
}

#if defined(__linux__)

boost::system::result<std::size_t> SendFileScope::SendSome(TcpSocket& socket, const File& file,
                                                           std::uint64_t offset,
                                                           std::size_t count) {
  off_t position = static_cast<off_t>(offset);
  ssize_t sent;
  do {
    sent =
        ::sendfile(socket.native_handle(), static_cast<int>(file.NativeHandle()), &position, count);
  } while (sent < 0 && errno == EINTR);
  if (sent >= 0) return static_cast<std::size_t>(sent);
  switch (errno) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return boost::system::error_code(boost::asio::error::would_block);
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
      return boost::system::error_code(boost::asio::error::operation_not_supported);
    default:
      return boost::system::error_code(errno, boost::system::system_category());
  }
}

#else

boost::system::result<std::size_t> SendFileScope::SendSome(TcpSocket&, const File&, std::uint64_t,
                                                           std::size_t) {
  return boost::system::error_code(boost::asio::error::operation_not_supported);
}

#endif

}  // namespace platform
