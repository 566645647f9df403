// The static file server's Range and conditional headers, driven in memory through the service's
// routes against a small tree. The input picks a file and a method, then gives the values of
// Range, If-Range, If-Modified-Since, If-Unmodified-Since, If-None-Match and If-Match, one a line
// (an empty line leaves that header out). Whatever comes back must describe the file truly.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/routes.hpp"
#include "fuzz_support.hpp"
#include "http/dispatch.hpp"
#include "http/http_date.hpp"
#include "http/static/ranges.hpp"
#include "platform/file.hpp"

namespace {

// Every fixture file gets this modification time, so the Last-Modified a 200 must carry is known
// in advance and conditional dates can fall on either side of it.
constexpr std::int64_t kModified = 1000000000;  // 2001-09-09 01:46:40 UTC

// Steps through the alphabet by 7, giving "ahovc..." with a period of 26. Neighbouring bytes
// differ, so a range that is off by a byte shows up in the comparison.
std::string Pattern(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i * 7 % 26);
  return text;
}

// The target is both the path requested and, with "web" put in front, the place of the file on
// disk.
struct FileCase {
  const char* target;
  std::string content;
};

struct Fixture {
  Fixture() {
    for (const FileCase& file : files) {
      std::filesystem::path path = tree.root() / ("web" + std::string(file.target));
      std::filesystem::create_directories(path.parent_path());
      // The stream is a temporary, closed at the end of this statement. The time must be set after
      // that, or the write would replace it.
      std::ofstream(path, std::ios::binary) << file.content;
      auto when = std::chrono::file_clock::from_sys(
          std::chrono::sys_seconds(std::chrono::seconds(kModified)));
      std::filesystem::last_write_time(path, when);
    }
    std::filesystem::current_path(tree.root());
    RegisterRoutes(router);
  }
  // Leaves the tree before the member's destructor deletes it.
  ~Fixture() { std::filesystem::current_path(tree.root().parent_path()); }

  // Starts empty: the constructor body writes the files itself, as it must also set their times.
  fuzz::TempTree tree{{}};
  std::array<FileCase, 3> files{{
      {"/css/site.css", Pattern(100)},
      {"/image/empty.png", ""},
      {"/js/big.js", Pattern(3000)},
  }};
  http::Router router;
};

Fixture& TheFixture() {
  // Built on the first input and kept for all later ones, so the files and routes are set up once.
  static Fixture fixture;
  return fixture;
}

std::string BodyOf(const http::Response& res) {
  std::optional<std::string> body = res.SentBody();
  fuzz::Check(body.has_value(), "a file region past the end");
  fuzz::Check(body->size() == res.BodySize(), "BodySize disagrees with the pieces");
  return *body;
}

// "bytes FIRST-LAST/SIZE" against the file: the bytes it names.
std::string_view RangeBytes(std::string_view content_range, std::string_view content) {
  fuzz::Check(content_range.starts_with("bytes "),
              [&] { return "bad Content-Range: " + std::string(content_range); });
  std::string text(content_range.substr(6));
  unsigned long long first = 0, last = 0, size = 0;
  int used = 0;
  // %n is not counted among the three conversions. It stores how much was read, so text left over
  // after the size fails the check.
  fuzz::Check(std::sscanf(text.c_str(), "%llu-%llu/%llu%n", &first, &last, &size, &used) == 3 &&
                  static_cast<std::size_t>(used) == text.size(),
              "bad Content-Range: " + text);
  // LAST is inclusive: "bytes 0-4/100" names five bytes. For an empty file no range can pass,
  // since last < size is impossible.
  fuzz::Check(size == content.size() && first <= last && last < size,
              "Content-Range outside the file: " + text);
  return content.substr(first, last - first + 1);
}

// The type must start with kPrefix, which the caller has checked.
void CheckMultipartRanges(std::string_view type, std::string_view body, std::string_view content) {
  constexpr std::string_view kPrefix = "multipart/byteranges; boundary=";
  std::string boundary(type.substr(kPrefix.size()));
  std::string separator = "--" + boundary + "\r\n";
  std::string close = "\r\n--" + boundary + "--\r\n";
  fuzz::Check(body.ends_with(close), "multipart ranges not closed");
  // With the closing line gone, the last part ends exactly at the end of body, while each earlier
  // one is followed by a line break.
  body.remove_suffix(close.size());
  std::size_t parts = 0;
  std::size_t data = 0;
  std::vector<std::pair<std::size_t, std::size_t>> seen;  // start and length of each part
  while (!body.empty()) {
    fuzz::Check(body.starts_with(separator), "bad part separator");
    body.remove_prefix(separator.size());
    std::size_t head_end = body.find("\r\n\r\n");
    fuzz::Check(head_end != std::string_view::npos, "part head not ended");
    std::string_view head = body.substr(0, head_end);
    body.remove_prefix(head_end + 4);
    std::size_t at = head.find("Content-Range: ");
    fuzz::Check(at != std::string_view::npos, "part without Content-Range");
    // 15 is the length of "Content-Range: ". When it is the head's last line, find gives npos and
    // the oversized count makes substr stop at the end.
    std::string_view range = head.substr(at + 15, head.find("\r\n", at) - at - 15);
    std::string_view bytes = RangeBytes(range, content);
    fuzz::Check(body.starts_with(bytes), "part holds other bytes than its range");
    const std::size_t start = static_cast<std::size_t>(bytes.data() - content.data());
    // The strict comparison also rejects parts that merely touch: after a part at 0 of length 5,
    // one at 5 fails and one at 6 passes.
    for (const auto& [other_start, other_length] : seen)
      fuzz::Check(start > other_start + other_length || other_start > start + bytes.size(),
                  "parts that overlap or touch were not merged");
    seen.emplace_back(start, bytes.size());
    body.remove_prefix(bytes.size());
    data += bytes.size();
    if (!body.empty()) {
      fuzz::Check(body.starts_with("\r\n"), "part not followed by a line break");
      body.remove_prefix(2);
    }
    ++parts;
  }
  fuzz::Check(parts >= 2, "multipart ranges with fewer than two parts");
  fuzz::Check(parts <= http::kMaxRanges, "more parts than a range set may hold");
  // Many small ranges cost more than the whole file would; the ranges themselves may not.
  fuzz::Check(data <= content.size(), "ranges add up to more than the file");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Must come before the first input, as building the fixture changes the working directory.
  fuzz::AbsolutePathArguments(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& fixture = TheFixture();
  if (size == 0) return 0;
  // The first byte picks both: 4 gives file 4 % 3 = 1, the empty one, and 4 / 3 = 1, which is odd,
  // so HEAD.
  const FileCase& file = fixture.files[data[0] % fixture.files.size()];
  bool head = (data[0] / fixture.files.size()) % 2 == 1;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  http::Request req;
  req.method = head ? "HEAD" : "GET";
  req.target = file.target;
  req.version = 11;
  req.remote_address = "127.0.0.1:1";
  req.headers.Add("Host", "h");
  static constexpr std::array<const char*, 6> kHeaders{
      "Range", "If-Range", "If-Modified-Since", "If-Unmodified-Since", "If-None-Match", "If-Match"};
  bool any_condition = false;
  bool has_range = false;
  // Lines are matched to headers by position. With "bytes=0-4" followed by an empty line, Range is
  // set and If-Range left out; once the input runs out, the remaining headers are left out too.
  for (const char* name : kHeaders) {
    std::size_t end = rest.find('\n');
    std::string_view value = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!value.empty()) {
      req.headers.Add(name, value);
      if (std::string_view(name) == "Range") {
        has_range = true;
      } else {
        any_condition = true;
      }
    }
  }

  http::Response res;
  if (http::ServeInMemory(fixture.router, req, {}, res)) fuzz::Fail("a file request was abandoned");
  std::string body = BodyOf(res);
  // A missing header reads as empty, so it fails the comparisons below instead of needing a check
  // of its own.
  auto header = [&](std::string_view name) { return res.headers.Get(name).value_or(""); };
  switch (res.status) {
    case 200:
      // Holds for HEAD as well, and with a Range header present, since a server may ignore Range
      // and send the whole file.
      fuzz::Check(body == file.content, "200 without the whole file");
      fuzz::Check(header("Last-Modified") == http::FormatHttpDate(kModified), "bad Last-Modified");
      break;
    case 206:
      fuzz::Check(has_range && !head, "206 without a Range header, or for HEAD");
      if (header("Content-Type").starts_with("multipart/byteranges; boundary=")) {
        CheckMultipartRanges(header("Content-Type"), body, file.content);
      } else {
        fuzz::Check(body == RangeBytes(header("Content-Range"), file.content),
                    "206 body differs from its Content-Range");
      }
      break;
    case 304:
    case 412:
      fuzz::Check(any_condition, "a condition answered without conditional headers");
      // Only 304 must come without a body; 412 may carry one.
      fuzz::Check(res.status != 304 || body.empty(), "304 with a body");
      break;
    case 416:
      fuzz::Check(has_range && !head, "416 without a Range header, or for HEAD");
      fuzz::Check(header("Content-Range") == "bytes */" + std::to_string(file.content.size()),
                  "416 with a bad Content-Range");
      break;
    default:
      // The input can only name files that exist, with GET or HEAD, so no other status is
      // expected.
      fuzz::Fail("unexpected status " + std::to_string(res.status));
  }
  return 0;
}
