#pragma once
// Reads a request body as a stream into the form values the route asked for, holding only what
// those values need: a URL-encoded body up to its limit, the plain values of a multipart body.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "http/handler.hpp"
#include "text/result.hpp"

namespace http {

inline constexpr std::uint64_t kMaxUrlEncodedBody = 10 * 1024 * 1024;
inline constexpr std::uint64_t kMultipartMemory = 32 * 1024 * 1024;
inline constexpr std::uint64_t kMaxMultipartValues = kMultipartMemory + kMaxUrlEncodedBody;
inline constexpr std::uint64_t kMaxRawBody = 1024 * 1024;

class BodyReader {
 public:
  // The request's query must be decoded already (DecodeQuery).
  BodyReader(const Request& request, BodyUse use);
  ~BodyReader();
  BodyReader(const BodyReader&) = delete;
  BodyReader& operator=(const BodyReader&) = delete;

  // False when the body is of no interest, so the caller may discard it unread.
  bool WantsBody() const;
  void Feed(std::string_view chunk);
  // Decodes the next slice of a URL-encoded body that has ended; true once nothing is left. The
  // server lets its other connections run between slices; Finish decodes whatever is left.
  bool DecodeSome();
  // The body has ended: stores the values in request. A body cut short (complete false) gives no
  // values. Fails, storing nothing, when memory ran out while the body was read.
  std::optional<text::Failure> Finish(Request& request, bool complete = true);

 private:
  void FeedValues(std::string_view chunk);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace http
