#include "http/static/static_files.hpp"

#include <array>
#include <memory>
#include <optional>
#include <random>
#include <system_error>

#include "http/http_date.hpp"
#include "http/redirect.hpp"
#include "http/sniff.hpp"
#include "http/static/conditions.hpp"
#include "http/static/dir_listing.hpp"
#include "http/static/ranges.hpp"
#include "platform/crypto.hpp"
#include "platform/file.hpp"
#include "platform/file_names.hpp"
#include "text/hex.hpp"
#include "text/result.hpp"

namespace http {
namespace {

constexpr size_t kSniffLength = 512;

void ErrorReply(Response& res, unsigned status, std::string_view message) {
  res.headers.Erase("Last-Modified");
  res.headers.Erase("Accept-Ranges");
  res.headers.Erase("Content-Range");
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.headers.Set("X-Content-Type-Options", "nosniff");
  res.status = status;
  res.pieces.clear();
  res.body = std::string(message) + "\n";
}

void OpenFailure(Response& res, const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
    ErrorReply(res, 404, "404 page not found");
  } else if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    ErrorReply(res, 403, "403 Forbidden");
  } else {
    ErrorReply(res, 500, "500 Internal Server Error");
  }
}

// A 301 to a location relative to the request path, the query kept, no body.
void LocalRedirect(Response& res, const Request& req, std::string location) {
  if (!req.raw_query.empty()) {
    location += '?';
    location += HeaderSafeQuery(req.raw_query);
  }
  res.headers.Set("Location", location);
  res.status = 301;
}

// The path's last element, trailing slashes aside.
std::string_view LastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether accepts is true for every element of a rooted path.
template <typename Predicate>
bool EveryElement(std::string_view path, Predicate accepts) {
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (!accepts(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

// Rooted, and free of what could step outside the root or mean something else to the file
// system: "." and ".." elements, backslashes and NUL bytes.
bool IsServablePath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos)
    return false;
  return EveryElement(path,
                      [](std::string_view element) { return element != "." && element != ".."; });
}

// Every element names its own file alone: on Windows no stream, device or name that the system
// would rewrite into another file's.
bool NamesPlainFiles(std::string_view path) {
  return EveryElement(path, platform::IsPlainFileName);
}

std::string MultipartBoundary() {
  std::array<std::uint8_t, 30> bytes{};
  if (!platform::SecureRandomBytes(bytes)) {
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
  }
  return text::LowerHex(bytes);
}

// The content type from the name's extension, else from the file's first bytes; fails when those
// cannot be read. The type is the table's text or a fixed one.
text::Result<std::string_view> ChooseContentType(const ContentTypeTable& types,
                                                 std::string_view name,
                                                 const platform::File& file) {
  std::string_view type = ContentTypeForExtension(types, ExtensionOf(name));
  if (!type.empty()) return type;
  std::array<char, kSniffLength> head{};
  size_t got = 0;
  while (got < head.size()) {
    std::int64_t n = file.ReadAt(got, {head.data() + got, head.size() - got});
    if (n < 0) return text::Failure{"cannot read the file's first bytes"};
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return DetectContentType({head.data(), got});
}

// The text of the last time formatted on this thread is kept: a file asked for again, or files
// saved together, need no new text.
void SetLastModified(Response& res, std::int64_t modified) {
  thread_local std::optional<std::int64_t> last;
  thread_local std::array<char, kHttpDateLength> text;
  if (last != modified) {
    if (!FormatHttpDate(modified, text)) {
      res.headers.Set("Last-Modified", FormatHttpDate(modified));
      return;
    }
    last = modified;
  }
  res.headers.Set("Last-Modified", {text.data(), text.size()});
}

// Applies the conditional headers; true when they have answered the request.
bool AnswerConditions(Response& res, const ConditionResult& conditions) {
  switch (conditions.outcome) {
    case ConditionOutcome::Proceed:
      return false;
    case ConditionOutcome::NotModified:
      res.status = 304;  // Last-Modified stays; the layer sends no body or length for a 304
      return true;
    case ConditionOutcome::PreconditionFailed:
      ErrorReply(res, 412, "412 Precondition Failed");
      return true;
  }
  return false;
}

void ServeListing(Response& res, const Request& req, const platform::File& directory,
                  const platform::FileInfo& info) {
  SetLastModified(res, info.modified);
  if (AnswerConditions(res, EvaluateConditions(req, info.modified))) return;
  auto entries = platform::ReadDirectory(directory);
  if (!entries) {
    ErrorReply(res, 500, "Error reading directory");
    return;
  }
  res.headers.Set("Content-Type", "text/html; charset=utf-8");
  res.body = DirectoryListing(std::move(*entries));
}

void ServeContent(Response& res, const Request& req, const ContentTypeTable& types,
                  std::string_view name, std::shared_ptr<platform::File> file,
                  const platform::FileInfo& info) {
  SetLastModified(res, info.modified);
  ConditionResult conditions = EvaluateConditions(req, info.modified);
  if (AnswerConditions(res, conditions)) return;

  text::Result<std::string_view> chosen = ChooseContentType(types, name, *file);
  if (!chosen) {
    ErrorReply(res, 500, "500 Internal Server Error");
    return;
  }
  const std::string_view type = *chosen;
  const std::uint64_t size = info.size;
  RangePlan plan;
  if (conditions.use_range) plan = PlanRanges(conditions.range, size);

  switch (plan.answer) {
    case RangeAnswer::Malformed:
    case RangeAnswer::Unsatisfiable:
      ErrorReply(res, 416,
                 plan.answer == RangeAnswer::Malformed ? "invalid range"
                                                       : "invalid range: failed to overlap");
      res.headers.Set("Content-Range", "bytes */" + std::to_string(size));
      return;
    case RangeAnswer::Whole:
      res.headers.Set("Content-Type", type);
      if (size > 0) res.pieces.push_back(FileRegion{std::move(file), 0, size});
      break;
    case RangeAnswer::Partial:
      res.status = 206;
      if (plan.ranges.size() == 1) {
        const ByteRange& range = plan.ranges.front();
        res.headers.Set("Content-Range", ContentRange(range, size));
        res.headers.Set("Content-Type", type);
        res.pieces.push_back(FileRegion{std::move(file), range.start, range.length});
      } else {
        const std::string boundary = MultipartBoundary();
        res.headers.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
        res.pieces = MultipartRangesBody(file, size, plan.ranges, boundary, type);
      }
      break;
  }
  res.headers.Set("Accept-Ranges", "bytes");
}

void ServeFile(Response& res, const Request& req, const std::string& root,
               const ContentTypeTable& types) {
  const std::string& path = req.path;
  if (!IsServablePath(path)) {
    ErrorReply(res, 500, "500 Internal Server Error");
    return;
  }
  constexpr std::string_view kIndex = "/index.html";
  if (path.size() >= kIndex.size() && path.ends_with(kIndex)) {
    LocalRedirect(res, req, "./");
    return;
  }
  if (!NamesPlainFiles(path)) {
    ErrorReply(res, 404, "404 page not found");  // as if the alias did not exist
    return;
  }

  std::string_view relative = path;
  while (relative.size() > 1 && relative.back() == '/') relative.remove_suffix(1);
  if (relative == "/") relative = {};
  std::string name;
  name.reserve(root.size() + relative.size());
  name.append(root).append(relative);
  auto opened = platform::File::Open(name);
  if (!opened) {
    OpenFailure(res, opened.error());
    return;
  }
  std::shared_ptr<platform::File> file = std::move(*opened);
  auto stat = file->Stat();
  if (!stat) {
    OpenFailure(res, stat.error());
    return;
  }
  platform::FileInfo info = *stat;
  if (info.kind == platform::FileKind::Other) {
    ErrorReply(res, 403, "403 Forbidden");  // devices, pipes and sockets are not content
    return;
  }

  // The content type and the index rule follow the file's own name, not an alias of it.
  auto found_name = platform::OwnName(*file, root, relative);
  if (!found_name) {
    OpenFailure(res, found_name.error());
    return;
  }
  std::optional<std::string> own_name = std::move(*found_name);
  if (!own_name) {
    ErrorReply(res, 404, "404 page not found");  // another name of the file is not its name
    return;
  }
  // The "/index.html" redirect above went by the request's path alone: a file found under another
  // spelling of that name (INDEX.HTML on Windows) is served like any other.
  const bool slash = path.back() == '/';
  std::string_view file_name = LastElement(path);
  if (info.kind == platform::FileKind::Directory && !slash) {
    LocalRedirect(res, req, RelativeReference(file_name) + "/");
    return;
  }
  if (info.kind == platform::FileKind::Regular && slash) {
    LocalRedirect(res, req, "../" + EscapePath(file_name));
    return;
  }

  if (info.kind == platform::FileKind::Directory) {
    auto index = platform::File::Open(name.append(kIndex));
    text::SystemResult<platform::FileInfo> index_info = std::error_code();
    if (index) index_info = (*index)->Stat();
    if (!index || !index_info || index_info->kind != platform::FileKind::Regular) {
      ServeListing(res, req, *file, info);
      return;
    }
    file = std::move(*index);
    info = *index_info;
    *own_name = kIndex.substr(1);
  }
  ServeContent(res, req, types, *own_name, std::move(file), info);
}

}  // namespace

Handler FileServer(std::string root) {
  return FileServer(std::move(root), BuildContentTypeTable(platform::RegisteredContentTypes()));
}

Handler FileServer(std::string root, ContentTypeTable types) {
  auto shared_types = std::make_shared<const ContentTypeTable>(std::move(types));
  return [root = std::move(root), shared_types](Response& res, const Request& req) {
    ServeFile(res, req, root, *shared_types);
  };
}

bool MayList(const Request& req) { return req.path.ends_with('/'); }

}  // namespace http
