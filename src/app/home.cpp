#include "app/home.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>

#include "app/handlers.hpp"
#include "platform/console.hpp"
#include "platform/error_text.hpp"
#include "platform/file.hpp"
#include "text/result.hpp"

namespace {

constexpr const char* kPagePath = "web/main.html";
constexpr std::string_view kPageName = "main.html";

// The read buffer starts at 64 KiB and doubles whenever less than 4 KiB is left for a read.
constexpr std::size_t kFirstBufferSize = 64 * 1024;
constexpr std::size_t kLeastReadRoom = 4 * 1024;
constexpr std::size_t kLargestKeptBuffer = 1024 * 1024;
// A page this large takes milliseconds to render.
constexpr std::uintmax_t kHeavyPageSize = 256 * 1024;

// The whole file, or the error's text.
using PageText = text::Result<std::string_view>;

// Reads the file into buffer, which keeps its size for the next page.
PageText ReadPage(const std::string& path, std::string& buffer) {
  auto opened = platform::File::Open(path);
  if (!opened) return text::Failure{"open " + path + ": " + platform::ErrorText(opened.error())};
  std::unique_ptr<platform::File> file = std::move(*opened);
  std::size_t length = 0;
  while (true) {
    if (buffer.size() - length < kLeastReadRoom)
      buffer.resize(std::max(kFirstBufferSize, buffer.size() * 2));
    std::int64_t n = file->ReadAt(length, std::span<char>(buffer).subspan(length));
    if (n < 0)
      return text::Failure{"read " + path + ": " +
                           platform::ErrorText(platform::LastSystemError())};
    if (n == 0) return PageText(boost::system::in_place_value, buffer.data(), length);
    length += static_cast<std::size_t>(n);
  }
}

bool SameTemplate(const http::PageTemplate& a, const http::PageTemplate& b) {
  auto same_piece = [](const http::PageTemplatePiece& x, const http::PageTemplatePiece& y) {
    return x.kind == y.kind && x.line == y.line && x.text == y.text;
  };
  return a.name == b.name && std::ranges::equal(a.pieces, b.pieces, same_piece);
}

// Parsing and rendering depend on nothing but their input, so each thread keeps the outcome of
// the last of each with its input: the same bytes give the same template, the same template the
// same page or error, without either step being run again.
struct ParsedPage {
  std::string buffer;  // the file as last read
  bool filled = false;
  std::string text;  // the bytes parsed
  text::Result<http::PageTemplate> page = text::Failure{};
};

struct RenderedPage {
  bool filled = false;
  http::PageTemplate source;
  bool rendered = false;
  std::string outcome;  // the page, or the error text
};

// One of each per thread: handlers share no state.
thread_local ParsedPage parsed;
thread_local RenderedPage rendered;

// The outcome of parsing text: its template, or the error.
const ParsedPage& Parse(std::string_view text) {
  if (!parsed.filled || text != parsed.text) {
    parsed.filled = false;  // until the new outcome is stored whole
    parsed.page = http::ParsePageTemplate(kPageName, text);
    parsed.text.assign(text);
    parsed.filled = true;
  }
  return parsed;
}

const RenderedPage& Render(const http::PageTemplate& t) {
  if (!rendered.filled || !SameTemplate(t, rendered.source)) {
    rendered.filled = false;
    text::Result<std::string> page = http::RenderPageTemplate(t);
    rendered.rendered = page.has_value();
    rendered.outcome = page ? std::move(*page) : std::move(page.error().message);
    rendered.source = t;
    rendered.filled = true;
  }
  return rendered;
}

// Marks the body written as the page: its type, and a console line if it cannot be delivered.
void MarkAsPage(http::Response& res) {
  res.headers.Set("Content-Type", "text/html; charset=utf-8");
  // The page reaches the socket after the handler returns; a failed delivery is reported then.
  res.on_write_error = [](const std::string& text) { platform::ConsoleLine(text); };
}

}  // namespace

std::optional<text::Failure> WriteTemplateToHttpResponse(http::Response* res,
                                                         const http::PageTemplate* t) {
  if (t == nullptr || res == nullptr)
    return text::Failure{"WriteTemplateToHttpResponse: t must not be nil."};
  const RenderedPage& page = Render(*t);
  if (!page.rendered)
    return text::Failure{page.outcome};  // a page that fails leaves the body as it was
  res->Write(page.outcome);
  MarkAsPage(*res);
  return std::nullopt;
}

// Read on every request, so that an edited page shows at once.
void HomePage(http::Response& res, const http::Request&) {
  PageText text = ReadPage(kPagePath, parsed.buffer);
  if (!text) {
    platform::ConsoleLine(text.error().message);
  } else if (const ParsedPage& page = Parse(*text); !page.page) {
    platform::ConsoleLine(page.page.error().message);
  } else if (auto failure = WriteTemplateToHttpResponse(&res, &*page.page)) {
    platform::ConsoleLine(failure->message);
  }
  // A large page is not kept: every thread would hold copies of it.
  if (parsed.buffer.size() > kLargestKeptBuffer) {
    parsed = ParsedPage();
    rendered = RenderedPage();
  }
}

bool HomePageIsHeavy(const http::Request&) {
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(kPagePath, error);
  return !error && size > kHeavyPageSize;
}
