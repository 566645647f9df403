/*
 * Measures, reads back and resets a response's body, and gives the reason phrases of status codes.
 * BodySize and SentBody take the body first and then the pieces in order, so a successful
 * read-back is as long as BodySize says.
 */
#include "http/response.hpp"

#include <optional>
#include <string>

#include "platform/file.hpp"

namespace http {

std::uint64_t Response::BodySize() const {
  std::uint64_t size = body.size();
  for (const BodyPiece& piece : pieces) {
    if (auto* text = std::get_if<std::string>(&piece)) {
      size += text->size();
    } else {
      size += std::get<FileRegion>(piece).length;
    }
  }
  return size;
}

namespace {

// Grows out first and reads straight into the new tail, without a buffer between. A short or
// failed read does not equal length and gives false; out then keeps its enlarged tail, so SentBody
// drops the whole text.
bool AppendRegion(std::string& out, const platform::File& file, std::uint64_t offset,
                  std::uint64_t length) {
  const std::size_t start = out.size();
  out.resize(start + length);
  return file.ReadAt(offset, {out.data() + start, static_cast<std::size_t>(length)}) ==
         static_cast<std::int64_t>(length);
}

}  // namespace

std::optional<std::string> Response::SentBody() const {
  std::string sent = body;
  for (const BodyPiece& piece : pieces) {
    if (auto* text = std::get_if<std::string>(&piece)) {
      sent += *text;
    } else {
      const auto& region = std::get<FileRegion>(piece);
      if (!AppendRegion(sent, *region.file, region.offset, region.length)) return std::nullopt;
    }
  }
  return sent;
}

void Response::Clear() {
  constexpr std::size_t kKeptBody = 64 * 1024;
  constexpr std::size_t kKeptPieces = 16;
  status = 0;
  headers.Clear();
  ClearForReuse(body, kKeptBody);
  pieces.clear();  // closes the files sent
  // clear() keeps the vector's capacity, so a response that had many pieces gives its storage back
  // by swapping with an empty vector.
  if (pieces.capacity() > kKeptPieces) std::vector<BodyPiece>().swap(pieces);
  // Also releases whatever the callback captured.
  on_write_error = nullptr;
}

std::string_view StatusText(unsigned code) {
  switch (code) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 416:
      return "Requested Range Not Satisfiable";
    case 421:
      return "Misdirected Request";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 505:
      return "HTTP Version Not Supported";
    default:
      // SerializeHead writes "status code N" in place of an empty phrase.
      return "";
  }
}

}  // namespace http
