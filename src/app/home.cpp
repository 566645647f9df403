#include "app/home.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/handlers.hpp"
#include "platform/console.hpp"
#include "platform/error_text.hpp"
#include "platform/file.hpp"
#include "text/result.hpp"

namespace {

constexpr const char* kPagePath = "web/main.html";
constexpr std::string_view kPageName = "main.html";

constexpr std::size_t kReadChunk = 64 * 1024;
// A thread keeps the last page it served while its file text and rendered page together are no
// larger (with its read chunk, all a thread holds for the page); a larger page is rendered on
// every request.
constexpr std::size_t kLargestKeptPage = 4 * 1024 * 1024;
// A rendered page larger than this is kept in a file of its own and sent from there, so that
// no request copies it through the program.
constexpr std::size_t kSentAsFileOver = 64 * 1024;
// A file's stamp is trusted to tell its versions apart only once its times are this much older
// than the moment its bytes were read: a write after that moment then gets other times, even on a
// file system that keeps them to 2 s, and with the clock that stamps them a tick behind.
constexpr std::int64_t kSettledAfter = 3'000'000'000;  // ns
// A page this large takes milliseconds to render.
constexpr std::uintmax_t kHeavyPageSize = 256 * 1024;

// Parsing and rendering depend on nothing but the file's bytes, so each thread keeps what the
// last bytes it read gave: the same bytes give the same page or error.
struct ServedPage {
  bool filled = false;
  std::string text;  // the file's bytes
  // Seen again, the file still holds text: a stamp that was settled when text was read. Set also
  // for a page too large to keep, which then goes to the pool each time.
  std::optional<platform::FileStamp> settled;
  bool rendered = false;
  std::string outcome;  // the page, or the error text; empty when the page is in file
  std::shared_ptr<platform::File> file;
  std::uint64_t file_size = 0;
};

// One per thread: handlers share no state.
thread_local ServedPage served;

// Whether the page file now holds known's bytes exactly; if not, fresh gets what it holds. It is
// read in chunks compared as they come, so an unchanged page is never copied whole.
// stamp gets the file's stamp from before the read, where the system gives one.
text::Result<bool> ReadPage(const std::string& path, const std::string* known, std::string& fresh,
                            std::optional<platform::FileStamp>& stamp) {
  auto opened = platform::File::Open(path);
  if (!opened) return text::Failure{"open " + path + ": " + platform::ErrorText(opened.error())};
  std::unique_ptr<platform::File> file = std::move(*opened);
  if (auto found = file->Stamp()) stamp = *found;
  auto read_failure = [&] {
    return text::Failure{"read " + path + ": " + platform::ErrorText(platform::LastSystemError())};
  };
  thread_local std::vector<char> chunk(kReadChunk);
  std::size_t length = 0;
  if (known != nullptr) {
    for (;;) {
      std::int64_t n = file->ReadAt(length, chunk);
      if (n < 0) return read_failure();
      const std::size_t got = static_cast<std::size_t>(n);
      if (got == 0 && length == known->size()) return true;
      if (got == 0 || got > known->size() - length ||
          std::memcmp(chunk.data(), known->data() + length, got) != 0) {
        fresh.assign(*known, 0, length);
        fresh.append(chunk.data(), got);
        length += got;
        if (got == 0) return false;
        break;
      }
      length += got;
    }
  }
  for (;;) {
    if (fresh.size() - length < kReadChunk)
      fresh.resize(std::max(length + kReadChunk, fresh.size() * 2));
    std::int64_t n = file->ReadAt(length, std::span<char>(fresh).subspan(length));
    if (n < 0) return read_failure();
    if (n == 0) {
      fresh.resize(length);
      return false;
    }
    length += static_cast<std::size_t>(n);
  }
}

// Marks the body written as the page: its type, and a console line if it cannot be delivered.
void MarkAsPage(http::Response& res) {
  res.headers.Set("Content-Type", "text/html; charset=utf-8");
  // The page reaches the socket after the handler returns; a failed delivery is reported then.
  res.on_write_error = [](const std::string& text) { platform::ConsoleLine(text); };
}

// Parses and renders text into res; the error text when either fails.
std::optional<text::Failure> Serve(http::Response& res, std::string_view text) {
  text::Result<http::PageTemplate> page = http::ParsePageTemplate(kPageName, text);
  if (!page) return std::move(page.error());
  return WriteTemplateToHttpResponse(&res, &*page);
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The stamp, if it can tell the bytes read from read_at on from any later version of the file.
std::optional<platform::FileStamp> SettledStamp(const std::optional<platform::FileStamp>& stamp,
                                                std::int64_t read_at) {
  if (!stamp || stamp->modified >= read_at - kSettledAfter ||
      stamp->changed >= read_at - kSettledAfter)
    return std::nullopt;
  return stamp;
}

// Whether the file holds what this thread served last, told by its stamp alone.
bool StampShowsServedPage() {
  if (!served.filled || !served.settled) return false;
  text::SystemResult<platform::FileStamp> stamp = platform::StampOf(kPagePath);
  return stamp && *stamp == *served.settled;
}

// Answers with what this thread served last.
void AnswerAsServed(http::Response& res) {
  if (!served.rendered) {
    platform::ConsoleLine(served.outcome);
    return;
  }
  if (served.file)
    res.pieces.emplace_back(http::FileRegion{served.file, 0, served.file_size});
  else
    res.Write(served.outcome);
  MarkAsPage(res);
}

// Keeps what text gave (the page in res, or failure) for the next request, if it is small enough.
void Keep(std::string text, const http::Response& res,
          const std::optional<text::Failure>& failure) {
  served = ServedPage();
  const std::string& outcome = failure ? failure->message : res.body;
  if (text.size() + outcome.size() > kLargestKeptPage) return;
  served.rendered = !failure;
  if (!failure && outcome.size() > kSentAsFileOver) {
    if (auto file = platform::File::HoldingBytes(outcome)) {
      served.file = std::move(*file);
      served.file_size = outcome.size();
    }
  }
  if (!served.file) served.outcome = outcome;
  served.text = std::move(text);
  served.filled = true;
}

}  // namespace

std::optional<text::Failure> WriteTemplateToHttpResponse(http::Response* res,
                                                         const http::PageTemplate* t) {
  if (t == nullptr || res == nullptr)
    return text::Failure{"WriteTemplateToHttpResponse: t must not be nil."};
  text::Result<std::string> page = http::RenderPageTemplate(*t);
  if (!page) return std::move(page.error());  // a page that fails leaves the body as it was
  res->Write(*page);
  MarkAsPage(*res);
  return std::nullopt;
}

// Read on every request unless its stamp shows it unchanged, so that an edited page shows at once.
void HomePage(http::Response& res, const http::Request&) {
  if (StampShowsServedPage()) {
    AnswerAsServed(res);
    return;
  }
  const std::int64_t read_at = Now();
  std::string fresh;
  std::optional<platform::FileStamp> stamp;
  text::Result<bool> same =
      ReadPage(kPagePath, served.filled ? &served.text : nullptr, fresh, stamp);
  if (!same) {
    platform::ConsoleLine(same.error().message);
    return;
  }
  if (!*same) {
    std::optional<text::Failure> failure = Serve(res, fresh);
    Keep(std::move(fresh), res, failure);
    served.settled = SettledStamp(stamp, read_at);
    if (failure) platform::ConsoleLine(failure->message);
    return;
  }
  served.settled = SettledStamp(stamp, read_at);
  AnswerAsServed(res);
}

// A large page is rendered on the pool, unless this thread keeps it (known by its stamp), or it
// has been unchanged long enough for this thread to render it once and keep it from then on.
bool HomePageIsHeavy(const http::Request&) {
  text::SystemResult<platform::FileStamp> stamp = platform::StampOf(kPagePath);
  if (!stamp) {  // where the system gives no stamp
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(kPagePath, error);
    return !error && size > kHeavyPageSize;
  }
  if (stamp->size <= kHeavyPageSize) return false;
  if (served.settled && *served.settled == *stamp) return !served.filled;
  // Only a page that will likely fit is rendered here: its rendering may be larger than its text.
  return !SettledStamp(*stamp, Now()) || stamp->size > kLargestKeptPage / 2;
}
