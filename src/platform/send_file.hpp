#pragma once
#include <cstddef>
#include <cstdint>

#include <boost/system/result.hpp>

#include "platform/net.hpp"

namespace platform {

class File;

// Sends file bytes on a socket without copying them through the program. While a scope lives,
// whatever the sending needs of the thread is held (on POSIX, SIGPIPE is blocked for the thread,
// as sendfile has no MSG_NOSIGNAL, unless the process ignores it), so a burst of sends costs that
// once: end the scope before the thread waits or runs other work.
class SendFileScope {
 public:
  SendFileScope();
  ~SendFileScope();
  SendFileScope(const SendFileScope&) = delete;
  SendFileScope& operator=(const SendFileScope&) = delete;

  // Sends up to count bytes of file from offset; the socket must be in non-blocking mode. Returns
  // the count sent, 0 when the file ends before offset. It wraps a send on an Asio socket, so it
  // fails as Asio's operations do: would_block when the socket takes nothing more for now,
  // operation_not_supported when this file cannot be sent this way (read and write it instead).
  boost::system::result<std::size_t> SendSome(TcpSocket& socket, const File& file,
                                              std::uint64_t offset, std::size_t count);

 private:
  bool was_held_ = false;  // held back already (or ignored): leave it so
};

}  // namespace platform
