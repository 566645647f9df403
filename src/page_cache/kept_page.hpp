#pragma once
// A page made from a file, kept by the thread that made it, so that a request for an unchanged
// file neither reads the file whole nor makes the page again.
//
// The rule. The page is made by a function of the file's bytes alone, so the same bytes give the
// same page, or the same failure. A thread serves what it kept
//  - when the file's stamp (which file it is, its size, its write and change times) equals the
//    stamp taken before the kept bytes were read, and that stamp was settled then: its times were
//    kSettledAfter older than the read, so that a write after the read gives the file other times,
//    even on a file system that keeps them to 2 s and with the clock that stamps them a tick
//    behind; or
//  - when the file, read again, holds the kept bytes exactly (compared chunk by chunk as they
//    come, so an unchanged page is never copied whole).
// Otherwise the page is made anew from the bytes read, and kept in place of the last. Where the
// system gives no stamp (a file system that keeps no change time), only the second way serves.
//
// Each thread holds its own KeptPage (thread_local): nothing is shared, nothing is locked.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/response.hpp"
#include "platform/file.hpp"
#include "text/result.hpp"

namespace page_cache {

// A file this much older than the read that took its bytes has a stamp that tells them apart from
// any later version of the file.
inline constexpr std::int64_t kSettledAfter = 3'000'000'000;  // ns

class KeptPage {
 public:
  using Make = std::function<text::Result<std::string>(std::string_view file_bytes)>;

  // Pages up to kept_up_to bytes (with the file's own bytes) are kept; a larger one is made on
  // every request. A kept page over file_over bytes is held in an unnamed file and sent from there,
  // where the system has such files, so that no request copies it through the program; on
  // Windows, which has neither such files nor sendfile here, it is kept and sent from memory.
  KeptPage(std::string path, Make make, std::size_t kept_up_to, std::size_t file_over);

  // Writes the page for what the file holds now into res: its bytes, or the region of the unnamed
  // file that holds them. Fails with the page's own failure (kept as a page is) or the file's.
  std::optional<text::Failure> Serve(http::Response& res);

  // Whether Serve on this thread would make a page from a file of more than long_over bytes, and
  // so take long: no for a page this thread keeps by its stamp, nor for one unchanged long enough
  // that this thread will keep it once made.
  bool WouldMakeLong(std::uint64_t long_over) const;

 private:
  struct Kept {
    bool filled = false;
    std::string bytes;  // the file's bytes the page was made from
    // Seen again, the file still holds bytes: a stamp that was settled when they were read. Set
    // also for a page too large to keep, which then counts as long each time.
    std::optional<platform::FileStamp> settled;
    std::optional<text::Failure> failure;  // or the page, in text or in file
    std::string text;
    std::shared_ptr<platform::File> file;
    std::uint64_t file_size = 0;
  };

  bool StampShowsKept() const;
  std::optional<text::Failure> Answer(http::Response& res) const;
  void Keep(std::string bytes, text::Result<std::string> made);

  std::string path_;
  Make make_;
  std::size_t kept_up_to_;
  std::size_t file_over_;
  Kept kept_;
};

}  // namespace page_cache
