#pragma once
// Writing a response to its connection: the one way every reply leaves, whatever its body holds.
#include <optional>
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/server/socket.hpp"
#include "text/result.hpp"

namespace http {

// Writes res, its head serialised into head (a buffer kept for reuse), and its body piece by
// piece. What the socket takes at once goes out before the first wait: a small reply in one plain
// send, file data by sendfile where the system has it (read and written where not). The thread's
// other connections run whenever the socket is full, and after each kSendSlice bytes of file
// data. Fails when the reply could not be delivered (the client went away, a file ended before
// its region); the failure is told to res.on_write_error too.
Task<std::optional<text::Failure>> WriteResponse(Socket& socket, const Request& req,
                                                 const Response& res, bool keep_alive,
                                                 std::string& head);

// The file data one connection sends before the others of its thread get their turn: a fast
// reader would otherwise keep the thread for a whole large file.
inline constexpr std::uint64_t kSendSlice = 2 * 1024 * 1024;

}  // namespace http
