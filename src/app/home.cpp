#include "app/home.hpp"

#include <array>
#include <memory>
#include <span>
#include <system_error>

#include "app/handlers.hpp"
#include "platform/console.hpp"
#include "platform/error_text.hpp"
#include "platform/file.hpp"

namespace {

constexpr const char* kPagePath = "web/main.html";
constexpr std::string_view kPageName = "main.html";

// The whole file, or the error's text.
std::optional<std::string> ReadPage(const std::string& path, std::string& error) {
  std::error_code open_error;
  std::unique_ptr<platform::File> file = platform::File::Open(path, open_error);
  if (!file) {
    error = "open " + path + ": " + platform::ErrorText(open_error);
    return std::nullopt;
  }
  std::string content;
  std::array<char, 64 * 1024> buffer;
  while (true) {
    std::int64_t n = file->ReadAt(content.size(), std::span<char>(buffer));
    if (n < 0) {
      error = "read " + path + ": " + platform::ErrorText(platform::LastSystemError());
      return std::nullopt;
    }
    if (n == 0) return content;
    content.append(buffer.data(), static_cast<size_t>(n));
  }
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
  res->headers.Set("Content-Type", "text/html; charset=utf-8");
  // The page reaches the socket after the handler returns; a failed delivery is reported then.
  res->on_write_error = [](const std::string& text) { platform::ConsoleLine(text); };
  return std::nullopt;
}

// Read and parsed on every request, so that an edited page shows at once.
void HomePage(http::Response& res, const http::Request&) {
  std::string error;
  std::optional<std::string> text = ReadPage(kPagePath, error);
  std::optional<http::PageTemplate> page;
  if (text) page = http::ParsePageTemplate(kPageName, *text, error);
  if (!page) {
    platform::ConsoleLine(error);
    return;
  }
  if (std::optional<std::string> write_error = WriteTemplateToHttpResponse(&res, &*page))
    platform::ConsoleLine(*write_error);
}
