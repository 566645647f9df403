#include "page_cache/kept_page.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/error_text.hpp"

namespace page_cache {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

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

struct FileRead {
  bool same = false;                         // the file holds the known bytes exactly
  std::string fresh;                         // otherwise what it holds
  std::optional<platform::FileStamp> stamp;  // taken before the read, where the system gives one
};

// Whether the file now holds known's bytes exactly (none known: it does not), and if not what it
// holds. It is read in chunks compared as they come, so unchanged bytes are never copied whole.
text::Result<FileRead> ReadFile(const std::string& path, const std::string* known) {
  auto opened = platform::File::Open(path);
  if (!opened) return text::Failure{"open " + path + ": " + platform::ErrorText(opened.error())};
  std::unique_ptr<platform::File> file = std::move(*opened);
  FileRead read;
  if (auto found = file->Stamp()) read.stamp = *found;
  auto read_failure = [&] {
    return text::Failure{"read " + path + ": " + platform::ErrorText(platform::LastSystemError())};
  };
  thread_local std::vector<char> chunk(kReadChunk);
  std::string& fresh = read.fresh;
  std::size_t length = 0;
  if (known != nullptr) {
    for (;;) {
      std::int64_t n = file->ReadAt(length, chunk);
      if (n < 0) return read_failure();
      const std::size_t got = static_cast<std::size_t>(n);
      if (got == 0 && length == known->size()) {
        read.same = true;
        return read;
      }
      if (got == 0 || got > known->size() - length ||
          std::memcmp(chunk.data(), known->data() + length, got) != 0) {
        fresh.assign(*known, 0, length);
        fresh.append(chunk.data(), got);
        length += got;
        if (got == 0) return read;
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
      return read;
    }
    length += static_cast<std::size_t>(n);
  }
}

}  // namespace

KeptPage::KeptPage(std::string path, Make make, std::size_t kept_up_to, std::size_t file_over)
    : path_(std::move(path)),
      make_(std::move(make)),
      kept_up_to_(kept_up_to),
      file_over_(file_over) {}

bool KeptPage::StampShowsKept() const {
  if (!kept_.filled || !kept_.settled) return false;
  text::SystemResult<platform::FileStamp> stamp = platform::StampOf(path_);
  return stamp && *stamp == *kept_.settled;
}

std::optional<text::Failure> KeptPage::Answer(http::Response& res) const {
  if (kept_.failure) return kept_.failure;
  if (kept_.file)
    res.pieces.emplace_back(http::FileRegion{kept_.file, 0, kept_.file_size});
  else
    res.Write(kept_.text);
  return std::nullopt;
}

void KeptPage::Keep(std::string bytes, text::Result<std::string> made) {
  kept_.filled = true;
  kept_.bytes = std::move(bytes);
  if (!made) {
    kept_.failure = std::move(made.error());
    return;
  }
  if (made->size() > file_over_) {
    if (auto file = platform::File::HoldingBytes(*made)) {
      kept_.file = std::move(*file);
      kept_.file_size = made->size();
      return;
    }
  }
  kept_.text = std::move(*made);
}

std::optional<text::Failure> KeptPage::Serve(http::Response& res) {
  if (StampShowsKept()) return Answer(res);
  const std::int64_t read_at = Now();
  text::Result<FileRead> read = ReadFile(path_, kept_.filled ? &kept_.bytes : nullptr);
  if (!read) return std::move(read.error());
  if (!read->same) {
    text::Result<std::string> made = make_(read->fresh);
    const std::size_t made_size = made ? made->size() : made.error().message.size();
    kept_ = Kept();
    if (read->fresh.size() + made_size > kept_up_to_) {
      kept_.settled = SettledStamp(read->stamp, read_at);
      if (!made) return std::move(made.error());
      if (res.body.empty())
        res.body = std::move(*made);
      else
        res.Write(*made);
      return std::nullopt;
    }
    Keep(std::move(read->fresh), std::move(made));
  }
  kept_.settled = SettledStamp(read->stamp, read_at);
  return Answer(res);
}

bool KeptPage::WouldMakeLong(std::uint64_t long_over) const {
  text::SystemResult<platform::FileStamp> stamp = platform::StampOf(path_);
  if (!stamp) {  // where the system gives no stamp
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(path_, error);
    return !error && size > long_over;
  }
  if (stamp->size <= long_over) return false;
  if (kept_.settled && *kept_.settled == *stamp) return !kept_.filled;
  // Only a page that will likely fit is made here: it may be larger than its file.
  return !SettledStamp(*stamp, Now()) || stamp->size > kept_up_to_ / 2;
}

}  // namespace page_cache
