#include "http/dispatch.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>

#include "http/abandon.hpp"
#include "http/form/body_reader.hpp"
#include "http/form/form.hpp"
#include "http/host.hpp"
#include "http/redirect.hpp"
#include "http/sniff.hpp"
#include "platform/console.hpp"
#include "platform/paths.hpp"
#include "text/byte_scan.hpp"
#include "text/percent_decoding.hpp"

namespace http {
namespace {

// Percent-decodes a path into decoded, a buffer kept for reuse; "+" stays itself. Fails on a
// malformed escape.
std::optional<text::Failure> DecodePathInto(std::string_view encoded, std::string& decoded) {
  if (encoded.find('%') == std::string_view::npos) {  // most paths: nothing to decode
    decoded.assign(encoded);
    return std::nullopt;
  }
  decoded.resize(encoded.size());
  std::optional<size_t> length = text::PercentDecodeInto(encoded, decoded.data(), false);
  if (!length) return text::Failure{"malformed escape in the path"};
  decoded.resize(*length);
  return std::nullopt;
}

// Controls and DEL.
constexpr text::ByteClass kControlBytes{{0x00, 0x1f}, {0x7f, 0x7f}};

// Whether path is already in canonical form: rooted, no empty, "." or ".." elements (a trailing
// slash allowed). Most requests are, and need no cleaning.
bool IsCanonicalPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  std::size_t start = 1;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(start, end - start);
    if (element == "." || element == "..") return false;
    if (element.empty()) return false;  // a doubled slash
    start = end + 1;
  }
  return true;
}

// The URL path in canonical form: rooted, cleaned, a trailing slash kept.
std::string CanonicalPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted;
  rooted.reserve(path.size() + 1);
  if (path[0] != '/') rooted += '/';
  rooted += path;
  std::string cleaned = platform::CleanPath(rooted, platform::PathStyle::Posix);
  if (rooted.back() == '/' && cleaned != "/") cleaned += '/';
  return cleaned;
}

// The source file as the project names it, without the build machine's directories.
std::string_view ProjectRelative(std::string_view file) {
  size_t src = file.rfind("/src/");
  return src == std::string_view::npos ? file : file.substr(src + 1);
}

std::string TraceText(const std::source_location& where) {
  return std::string("handler stopped in ") + where.function_name() + "\n\tat " +
         std::string(ProjectRelative(where.file_name())) + ":" + std::to_string(where.line()) +
         "\n";
}

// Checks the head that every request must pass (a Host header for HTTP/1.1, one at most, and a
// valid host in it and in an absolute target); false with res filled in when it is refused.
bool CheckHead(const Request& req, Response& res) {
  std::size_t host_count = 0;
  std::string_view host;
  for (const auto& [name, value] : req.headers.entries()) {
    if (!EqualsIgnoreCase(name, "Host")) continue;
    if (host_count++ == 0) host = value;
  }
  if (host_count > 1) {
    BadRequest(res, "too many Host headers");
    return false;
  }
  if (req.version >= 11 && host_count == 0 && req.method != "CONNECT") {
    BadRequest(res, "missing required Host header");
    return false;
  }
  // The host of an absolute target stands in req.host; the header must be valid all the same.
  if ((host_count != 0 && !IsValidHost(host)) || !IsValidHost(req.host)) {
    BadRequest(res, "malformed Host header");
    return false;
  }
  return true;
}

// Applies the routing rules: answers "*" targets and redirects itself (returning null with res
// filled in), else returns the route whose handler is to run.
const Route* RouteRequest(const Router& router, const Request& req, Response& res) {
  if (req.target == "*") {
    if (req.method == "OPTIONS") {
      res.status = 200;
      res.headers.Set("Content-Length", "0");
      return nullptr;
    }
    res.status = 400;
    if (req.version >= 11) res.headers.Set("Connection", "close");
    return nullptr;
  }
  std::string cleaned;
  std::string_view path = req.path;
  if (req.method != "CONNECT" && !IsCanonicalPath(req.path)) {
    cleaned = CanonicalPath(req.path);
    path = cleaned;
  }
  if (const Route* subtree = router.SubtreeWithoutSlash(path)) {
    Redirect(res, req, EscapePath(subtree->pattern), 301);
    return nullptr;
  }
  if (path != req.path) {
    std::string location = EscapePath(path);
    if (!req.raw_query.empty()) location.append("?").append(HeaderSafeQuery(req.raw_query));
    Redirect(res, req, location, 301);
    return nullptr;
  }
  const Route* route = router.Find(path);
  if (route == nullptr) {
    res.status = 404;
    res.headers.Set("Content-Type", "text/plain; charset=utf-8");
    res.headers.Set("X-Content-Type-Options", "nosniff");
    res.body = "404 page not found\n";
  }
  return route;
}

// Stores the body's values in req (reader.Finish), then runs the route's handler. When either
// fails (the handler abandons the request, throws, or memory runs out), returns the text to log.
std::optional<text::Failure> InvokeHandler(const Route& route, BodyReader& reader,
                                           bool body_complete, Request& req, Response& res) {
  std::string failure;
  try {
    if (auto unread = reader.Finish(req, body_complete)) {
      failure = unread->message + "\nreading the body for " + route.pattern + "\n";
    } else {
      route.handler(res, req);
      return std::nullopt;
    }
  } catch (const AbandonedRequest& abandoned) {
    failure = platform::VisibleControlBytes(abandoned.what()) + "\n" + TraceText(abandoned.where());
  } catch (const std::exception& error) {
    failure =
        platform::VisibleControlBytes(error.what()) + "\nhandler for " + route.pattern + " threw\n";
  } catch (...) {
    failure = "unknown failure\nhandler for " + route.pattern + " threw\n";
  }
  constexpr size_t kMaxTrace = 64 * 1024;
  std::string text = "http: panic serving " + req.remote_address + ": " + failure;
  if (text.size() > kMaxTrace) text.resize(kMaxTrace);
  return text::Failure{std::move(text)};
}

}  // namespace

void BadRequest(Response& res, std::string_view detail) {
  res = Response{};
  res.status = 400;
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.headers.Set("Connection", "close");
  res.body = "400 Bad Request";
  if (!detail.empty()) {
    res.body += ": ";
    res.body += detail;
  }
}

std::optional<text::Failure> ParseTarget(Request& req) {
  std::string_view target = req.target;
  if (target.empty() || text::FindFirstOf(target, kControlBytes) != std::string_view::npos)
    return text::Failure{"an empty target, or one with control bytes"};
  if (target == "*") {
    req.path.clear();
    req.raw_query.clear();
    return std::nullopt;
  }
  std::string_view path_and_query = target;
  if (target[0] != '/') {
    if (req.method == "CONNECT" && target.find("://") == std::string_view::npos) {
      // authority-form: the whole target names the host
      req.path.clear();
      req.raw_query.clear();
      req.host = std::string(target);
      return std::nullopt;
    }
    size_t scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0)
      return text::Failure{"a target that is neither a path nor absolute"};
    std::string_view rest = target.substr(scheme_end + 3);
    size_t authority_end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authority_end);
    if (authority.find('@') != std::string_view::npos)
      authority.remove_prefix(authority.find('@') + 1);
    if (!authority.empty()) req.host = std::string(authority);
    path_and_query =
        authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  }
  size_t query_start = path_and_query.find('?');
  std::string_view raw_path = path_and_query.substr(0, query_start);
  if (query_start == std::string_view::npos) {
    req.raw_query.clear();
  } else {
    req.raw_query.assign(path_and_query.substr(query_start + 1));
  }
  if (auto failure = DecodePathInto(raw_path, req.path)) {
    req.path.clear();
    return failure;
  }
  return std::nullopt;
}

void CompleteResponse(Response& res) {
  if (res.status == 0) res.status = 200;
  if (BodyAllowed(res.status) && !res.headers.Has("Content-Type") &&
      !res.headers.Has("Content-Encoding")) {
    // Sniffed from the body's first bytes: its text, or a first piece of bytes.
    const std::string* text = &res.body;
    if (text->empty() && !res.pieces.empty()) text = std::get_if<std::string>(&res.pieces.front());
    if (text != nullptr) res.headers.Set("Content-Type", DetectContentType(*text));
  }
}

const Route* DispatchHead(const Router& router, Request& req, Response& res) {
  if (auto host = req.headers.Get("Host")) req.host.assign(*host);
  if (ParseTarget(req)) {
    BadRequest(res);
    return nullptr;
  }
  if (!CheckHead(req, res)) return nullptr;
  const Route* route = RouteRequest(router, req, res);
  if (route != nullptr) DecodeQuery(req);
  return route;
}

std::optional<text::Failure> DispatchBody(const Route* route, BodyReader* reader,
                                          bool body_complete, Request& req, Response& res) {
  if (route != nullptr) {
    if (auto failure = InvokeHandler(*route, *reader, body_complete, req, res)) return failure;
  }
  CompleteResponse(res);
  return std::nullopt;
}

std::optional<text::Failure> ServeInMemory(const Router& router, Request& req,
                                           std::string_view body, Response& res) {
  const Route* route = DispatchHead(router, req, res);
  std::optional<BodyReader> reader;
  if (route != nullptr) {
    reader.emplace(req, route->body_use);
    if (reader->WantsBody()) reader->Feed(body);
  }
  return DispatchBody(route, reader ? &*reader : nullptr, true, req, res);
}

}  // namespace http
