#pragma once
// What a handler fills in. The layer adds the framing headers when it writes the response. A
// handler answers HEAD with the body GET would get: the layer sends the head alone, with that
// body's length.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/fields.hpp"

namespace platform {
class File;
}

namespace http {

// A stretch of an open file sent as part of the body.
struct FileRegion {
  std::shared_ptr<platform::File> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

using BodyPiece = std::variant<std::string, FileRegion>;

struct Response {
  unsigned status = 0;  // 0 until set; answered as 200
  Fields headers;
  // The body, in order: the text the handler wrote, then the pieces, each bytes or a region of a
  // file (sent from the file, by sendfile where the system has it).
  std::string body;
  std::vector<BodyPiece> pieces;
  // Told the error's text when the response could not be delivered (the client went away).
  std::function<void(const std::string&)> on_write_error;

  void Write(std::string_view data) { body.append(data); }
  void SetStatus(unsigned code) { status = code; }
  unsigned StatusOrOk() const { return status == 0 ? 200 : status; }
  std::uint64_t BodySize() const;
  // The body as it would be sent, the files' regions read back; none when a file holds fewer
  // bytes than its region. For tests and fuzzers.
  std::optional<std::string> SentBody() const;

  // Makes this equal to a new Response, for reuse: a body of up to 64 KiB keeps its capacity, and
  // the pieces, with the files they hold open, go.
  void Clear();
};

std::string_view StatusText(unsigned code);

// Whether a response with this status carries a body (and a Content-Length).
constexpr bool BodyAllowed(unsigned status) {
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

}  // namespace http
