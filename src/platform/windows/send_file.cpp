#include "platform/send_file.hpp"

#include "platform/file.hpp"

namespace platform {

SendFileScope::SendFileScope() = default;
SendFileScope::~SendFileScope() = default;

// TransmitFile works only as an overlapped operation on the I/O completion port, which the
// non-blocking contract here does not fit: files are read and written instead.
std::size_t SendFileScope::SendSome(TcpSocket&, const File&, std::uint64_t, std::size_t,
                                    boost::system::error_code& error) {
  error = boost::asio::error::operation_not_supported;
  return 0;
}

}  // namespace platform
