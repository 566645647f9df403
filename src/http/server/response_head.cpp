/*
 * Builds a response's head in the caller's string, overwriting what it held. A first pass over the
 * fields sums an upper bound, a second copies each piece through one moving pointer, and the
 * string is then cut to what was written. The Date text comes from a per-thread cache.
 */
#include "http/server/response_head.hpp"

#include <charconv>
#include <cstring>
#include <ctime>

#include "http/http_date.hpp"

namespace http {
namespace {

using namespace std::string_view_literals;

// Formatted once a second per thread.
std::string_view DateHeaderValue() {
  thread_local std::time_t cached_second = 0;
  thread_local char text[kHttpDateLength];
  std::time_t now = std::time(nullptr);
  // The second is stored only on success, so a failed format is tried again at the next call.
  if (now != cached_second && FormatHttpDate(now, text)) cached_second = now;
  return {text, kHttpDateLength};
}

}  // namespace

// Sized for its longest form first, then written piece by piece without a capacity check each.
void SerializeHead(const Request& req, const Response& res, bool keep_alive, std::string& head) {
  constexpr std::size_t kFixedPartsBound = 256;  // status line, Date, Content-Length, Connection
  std::size_t bound = kFixedPartsBound;
  // The 4 is ": " and the line end. Fields skipped below count too; put checks nothing, so fixed
  // text added later must still fit its bound.
  for (const auto& [name, value] : res.headers.entries()) bound += name.size() + value.size() + 4;
  head.resize(bound);
  char* out = head.data();
  auto put = [&out](std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  auto put_number = [&out](std::uint64_t value) { out = std::to_chars(out, out + 20, value).ptr; };

  put(req.version >= 11 ? "HTTP/1.1 "sv : "HTTP/1.0 "sv);
  put_number(res.status);
  *out++ = ' ';
  std::string_view reason = StatusText(res.status);
  if (reason.empty()) {
    put("status code "sv);
    put_number(res.status);
  } else {
    put(reason);
  }
  put("\r\n"sv);
  for (const auto& [name, value] : res.headers.entries()) {
    if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Connection") ||
        EqualsIgnoreCase(name, "Date"))
      continue;
    put(name);
    put(": "sv);
    put(value);
    put("\r\n"sv);
  }
  put("Date: "sv);
  put(DateHeaderValue());
  put("\r\n"sv);
  // Only the status counts here, so a HEAD reply still announces the body's size.
  if (BodyAllowed(res.status)) {
    put("Content-Length: "sv);
    put_number(res.BodySize());
    put("\r\n"sv);
  }
  if (!keep_alive) {
    put("Connection: close\r\n"sv);
  } else if (req.version < 11) {
    put("Connection: keep-alive\r\n"sv);
  }
  put("\r\n"sv);
  head.resize(static_cast<std::size_t>(out - head.data()));
}

}  // namespace http
