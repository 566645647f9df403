#pragma once
// Writing a response to its connection: the one way every reply leaves.
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/server/socket.hpp"

namespace http {

// Writes res, its head serialised into head (a buffer kept for reuse). What the socket takes at
// once goes out before the first wait: a small reply in one plain send, file data by sendfile,
// and a long file or multipart body lets the thread's other connections run between slices.
// False when the connection failed; a failed write is told to res.on_write_error.
Task<bool> WriteResponse(Socket& socket, const Request& req, const Response& res, bool keep_alive,
                         std::string& head);

}  // namespace http
