#pragma once
// One connection's loop: reads each request, runs it through the pipeline, writes the reply.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/system/error_code.hpp>

#include "http/router.hpp"
#include "http/server/console_pass.hpp"
#include "http/server/exchange.hpp"
#include "http/server/heavy_work.hpp"
#include "http/server/read_turns.hpp"
#include "http/server/socket.hpp"

namespace http {

// A connection between requests: its socket, its peer's name and room for its wait for readiness,
// so that an idle connection is one allocation besides Asio's record of its descriptor.
struct Connection {
  Socket socket;
  std::string peer;
  alignas(std::max_align_t) unsigned char wait_room[128];
  bool wait_room_used = false;
};
using ConnectionPtr = std::unique_ptr<Connection>;

// Allocates a connection's wait in its room, or from the heap where it does not fit. Asio moves
// the handler, which owns the connection, out of the wait before giving the memory back.
template <class T>
struct WaitRoomAllocator {
  using value_type = T;
  explicit WaitRoomAllocator(Connection& c) : connection(&c) {}
  template <class U>
  WaitRoomAllocator(const WaitRoomAllocator<U>& other) : connection(other.connection) {}

  T* allocate(std::size_t n) {
    if (n * sizeof(T) <= sizeof connection->wait_room && alignof(T) <= alignof(std::max_align_t) &&
        !connection->wait_room_used) {
      connection->wait_room_used = true;
      return reinterpret_cast<T*>(connection->wait_room);
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    if (reinterpret_cast<unsigned char*>(p) == connection->wait_room)
      connection->wait_room_used = false;
    else
      std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WaitRoomAllocator<U>& other) const {
    return connection == other.connection;
  }

  Connection* connection;
};

// What the thread a connection is served on lends it; null where the thread has none.
struct ServingThread {
  ExchangePool* exchanges;
  HeavyWork* heavy = nullptr;   // where the work of a request its route marks heavy runs
  ReadTurns* turns = nullptr;   // where a connection waits for its turn to read again
  ConsolePass* pass = nullptr;  // where its requests' console lines go out together
};

// Serves a connection's requests for as long as they arrive without a wait, and hands the
// connection back once it has to wait for its next one (null once it is closed). The wait is the
// caller's, so that an idle connection holds no read buffer, parser or frame of this coroutine.
// waited: the outcome of the wait before, none when the connection was just accepted.
Task<ConnectionPtr> ServeArrived(const Router& router, ServingThread thread,
                                 ConnectionPtr connection,
                                 std::optional<boost::system::error_code> waited);

// Serves the requests of one connection until it closes, with exchanges and waits of its own: the
// fuzzers and tests drive it over a socket pair.
Task<void> ServeConnection(const Router& router, Socket socket);

}  // namespace http
