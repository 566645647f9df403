#include "app/home.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "app/handlers.hpp"
#include "page_cache/kept_page.hpp"
#include "platform/console.hpp"
#include "text/result.hpp"

namespace {

constexpr const char* kPagePath = "web/main.html";
constexpr std::string_view kPageName = "main.html";

// A thread keeps the last page it served while the file's text and the rendered page together are
// no larger; a larger page is rendered on every request.
constexpr std::size_t kLargestKeptPage = 4 * 1024 * 1024;
// A rendered page larger than this is kept in a file of its own and sent from there.
constexpr std::size_t kSentAsFileOver = 64 * 1024;
// A page this large takes milliseconds to render.
constexpr std::uint64_t kHeavyPageSize = 256 * 1024;

// Marks the body written as the page: its type, and a console line if it cannot be delivered.
void MarkAsPage(http::Response& res) {
  res.headers.Set("Content-Type", "text/html; charset=utf-8");
  // The page reaches the socket after the handler returns; a failed delivery is reported then.
  res.on_write_error = [](const std::string& text) { platform::ConsoleLine(text); };
}

// Parses and renders the file's text, through WriteTemplateToHttpResponse as every page goes.
text::Result<std::string> RenderPage(std::string_view text) {
  text::Result<page_template::PageTemplate> page =
      page_template::ParsePageTemplate(kPageName, text);
  if (!page) return std::move(page.error());
  http::Response rendered;
  if (auto failure = WriteTemplateToHttpResponse(&rendered, &*page)) return std::move(*failure);
  return text::Result<std::string>(boost::system::in_place_value, std::move(rendered.body));
}

// Parsing and rendering depend on nothing but the file's bytes: each thread keeps what the last
// bytes it read gave (page_cache/kept_page.hpp says when a kept page is served).
page_cache::KeptPage& ThisThreadsPage() {
  thread_local page_cache::KeptPage page(kPagePath, RenderPage, kLargestKeptPage, kSentAsFileOver);
  return page;
}

}  // namespace

std::optional<text::Failure> WriteTemplateToHttpResponse(http::Response* res,
                                                         const page_template::PageTemplate* t) {
  if (t == nullptr || res == nullptr)
    return text::Failure{"WriteTemplateToHttpResponse: t must not be nil."};
  text::Result<std::string> page = page_template::RenderPageTemplate(*t);
  if (!page) return std::move(page.error());  // a page that fails leaves the body as it was
  res->Write(*page);
  MarkAsPage(*res);
  return std::nullopt;
}

// Read on every request unless its stamp shows it unchanged, so that an edited page shows at once.
void HomePage(http::Response& res, const http::Request&) {
  if (auto failure = ThisThreadsPage().Serve(res)) {
    platform::ConsoleLine(failure->message);
    return;
  }
  MarkAsPage(res);
}

// A large page is rendered on the pool, unless this thread keeps it (known by its stamp), or it
// has been unchanged long enough for this thread to render it once and keep it from then on.
bool HomePageIsHeavy(const http::Request&) {
  return ThisThreadsPage().WouldMakeLong(kHeavyPageSize);
}
