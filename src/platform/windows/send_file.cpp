#include "platform/send_file.hpp"

#include "platform/file.hpp"

namespace platform {

SendFileScope::SendFileScope() = default;
SendFileScope::~SendFileScope() = default;

// TransmitFile works only as an overlapped operation on the I/O completion port, which the
// non-blocking contract here does not fit: files are read and written instead.
boost::system::result<std::size_t> SendFileScope::SendSome(TcpSocket&, const File&, std::uint64_t,
                                                           std::size_t) {
  return boost::system::error_code(boost::asio::error::operation_not_supported);
}

}  // namespace platform
