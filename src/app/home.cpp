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

namespace {

constexpr const char* kPagePath = "web/main.html";
constexpr std::string_view kPageName = "main.html";

// The read buffer starts at 64 KiB and doubles whenever less than 4 KiB is left for a read.
constexpr std::size_t kFirstBufferSize = 64 * 1024;
constexpr std::size_t kLeastReadRoom = 4 * 1024;
constexpr std::size_t kLargestKeptBuffer = 1024 * 1024;
// A page this large takes milliseconds to render.
constexpr std::uintmax_t kHeavyPageSize = 256 * 1024;

// The whole file, read into buffer, which keeps its size for the next page; or nothing with the
// error's text.
std::optional<std::string_view> ReadPage(const std::string& path, std::string& buffer,
                                         std::string& error) {
  std::error_code open_error;
  std::unique_ptr<platform::File> file = platform::File::Open(path, open_error);
  if (!file) {
    error = "open " + path + ": " + platform::ErrorText(open_error);
    return std::nullopt;
  }
  std::size_t length = 0;
  while (true) {
    if (buffer.size() - length < kLeastReadRoom)
      buffer.resize(std::max(kFirstBufferSize, buffer.size() * 2));
    std::int64_t n = file->ReadAt(length, std::span<char>(buffer).subspan(length));
    if (n < 0) {
      error = "read " + path + ": " + platform::ErrorText(platform::LastSystemError());
      return std::nullopt;
    }
    if (n == 0) return std::string_view(buffer.data(), length);
    length += static_cast<std::size_t>(n);
  }
}

// Marks the body written as the page: its type, and a console line if it cannot be delivered.
void MarkAsPage(http::Response& res) {
  res.headers.Set("Content-Type", "text/html; charset=utf-8");
  // The page reaches the socket after the handler returns; a failed delivery is reported then.
  res.on_write_error = [](const std::string& text) { platform::ConsoleLine(text); };
}

}  // namespace

std::optional<std::string> WriteTemplateToHttpResponse(http::Response* res,
                                                       const http::PageTemplate* t) {
  if (t == nullptr || res == nullptr) return "WriteTemplateToHttpResponse: t must not be nil.";
  std::string error;
  if (res->body.empty()) {
    // Rendered in place; a page that fails leaves the body as it was.
    if (!http::RenderPageTemplate(*t, res->body, error)) return error;
  } else {
    std::string page;
    if (!http::RenderPageTemplate(*t, page, error)) return error;
    res->Write(page);
  }
  MarkAsPage(*res);
  return std::nullopt;
}

// Read on every request, so that an edited page shows at once; parsed and rendered again only
// when its bytes differ from the last ones read.
void HomePage(http::Response& res, const http::Request&) {
  struct PageCache {
    std::string buffer;
    http::RenderedPageMemo memo;
  };
  // One per thread: handlers share no state.
  thread_local PageCache cache;
  std::string error;
  const std::string* page = nullptr;
  if (std::optional<std::string_view> text = ReadPage(kPagePath, cache.buffer, error))
    page = cache.memo.Render(kPageName, *text, error);
  if (page == nullptr) {
    platform::ConsoleLine(error);
  } else {
    res.Write(*page);
    MarkAsPage(res);
  }
  // A large page is not kept: every thread would hold copies of it.
  if (cache.buffer.size() > kLargestKeptBuffer) cache = PageCache();
}

bool HomePageIsHeavy(const http::Request&) {
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(kPagePath, error);
  return !error && size > kHeavyPageSize;
}
