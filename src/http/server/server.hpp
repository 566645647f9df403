#pragma once
// The socket side: accepts connections and serves each on a coroutine, on a pool of threads.
#include <cstdint>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "http/router.hpp"
#include "http/server/socket.hpp"

namespace http {

struct ServerOptions {
  unsigned threads = 0;  // 0: one per CPU this process may run on
};

class Server {
 public:
  Server(const Router& router, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listening socket.
  boost::system::error_code Listen(const boost::asio::ip::tcp::endpoint& endpoint);
  std::uint16_t port() const;

  // Serves until accepting fails for good (returning that error) or Stop is called.
  boost::system::error_code Run();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
