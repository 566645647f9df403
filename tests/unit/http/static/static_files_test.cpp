/*
 * Checks a static file server against a real directory tree, without a network. The suite setup
 * writes and dates the tree once, MakeRouter mounts file servers on it, Serve passes a request
 * through http::ServeInMemory and flattens the response into a Reply, and RunCases compares
 * status, the full header map and body with a table of cases. Tests share the tree through base_,
 * so they must leave it as they found it. The last tests need no tree: they call the content type
 * table and the HTTP date functions directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http/dispatch.hpp"
#include "http/http_date.hpp"
#include "http/static/content_types.hpp"
#include "http/static/static_files.hpp"
#include "platform/file.hpp"
#include "support/body.hpp"

#if defined(__linux__)
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The tree's common modification time. It must stay the same instant as kModifiedText, and the
// conditional and range tests spell out dates one second either side of it, so all of these change
// together.
constexpr std::int64_t kModified = 1700000000;
constexpr const char* kModifiedText = "Tue, 14 Nov 2023 22:13:20 GMT";
// Its length and byte offsets are written out in the range cases, so an edit here means recounting
// them: for example, offset 7 is the "c" of "color" and offsets 19-21 are " }\n".
constexpr const char* kSiteCss = "body { color: #333; }\n";  // 22 bytes
// 34 bytes long, a number that the directory and index range cases repeat.
constexpr const char* kIndexHtml = "<!DOCTYPE html><title>sub</title>\n";

// The system's registrations stand in for the ones a machine would have.
std::vector<platform::ContentTypeRegistration> TestRegistrations() {
  // The .txt row matters because the fixed table has no entry for that extension. The .Mixed row
  // is also what gives data.MIXED its type, as the lookup falls back to ignoring case.
  return {
      {".js", "text/javascript"},  // replaces a fixed row; gains a charset
      {".txt", "text/plain"},     {".Mixed", "application/x-mixed"},     // registered in mixed case
      {".svg", "image/svg+xml"},  {".csv", "text/csv; charset=latin1"},  // keeps the charset it has
  };
}

// The asset tree under a fresh directory, every entry dated kModified.
class StaticFilesTest : public ::testing::Test {
 protected:
  // Windows names are case-insensitive and exclude characters that the listing cases use.
#ifdef _WIN32
  static constexpr bool kPosixNames = false;
#else
  static constexpr bool kPosixNames = true;
#endif

  // Skips per test, because SetUpTestSuite can only return early and leave base_ null; without the
  // skip the test bodies would dereference it.
  void SetUp() override {
    if (!kPosixNames) GTEST_SKIP() << "the tree needs POSIX file names; wire tests cover Windows";
  }

  // Builds the tree in a fixed order: write everything, set the times, then take permissions away.
  // Writing later would give directories a new modification time, and locking earlier would stop
  // an ordinary user's walk over the tree at locked-dir.
  static void SetUpTestSuite() {
    if (!kPosixNames) return;
    std::random_device random;
    fs::path base;
    // create_directory returns false when the name already exists, so the loop draws another
    // number until it has made a directory of its own. Other errors throw and end the loop.
    do {
      base = fs::temp_directory_path() / ("static-files-test-" + std::to_string(random()));
    } while (!fs::create_directory(base));
    base_ = new fs::path(base);
    // Sets the mode outright instead of leaving it to the umask, since the thread in
    // AnswersUnreadableEntries must enter this directory as another user.
    fs::permissions(*base_, fs::perms(0755));
    fs::path web = *base_ / "web";
    Write(web / "css/site.css", kSiteCss);
    Write(web / "css/print.CSS", "@media print {}\n");
    Write(web / "css/empty.css", "");
    Write(web / "css/sub/index.html", kIndexHtml);
    Write(web / "css/sub/deeper/note.txt", "deep\n");
    Write(web / "js/app.js", "alert(1);\n");
    Write(web / "js/data.Mixed", "mixed\n");
    Write(web / "js/data.MIXED", "upper\n");
    // No extension, so the type has to come from the content, with two spaces before the doctype
    // for the sniffing to pass over.
    Write(web / "js/page", "  <!DOCTYPE HTML><p>no extension</p>");
    Write(web / "js/blob.unknown", std::string("\x01\x02\x03 binary", 10));
    Write(web / "js/readme", "just words\n");
    // Names that Windows takes for streams, devices or other files; plain names here.
    Write(web / "js/names/a:b", "stream\n");
    Write(web / "js/names/con.txt", "device\n");
    Write(web / "js/names/NUL", "null\n");
    Write(web / "js/names/com1/inner.css", "port\n");
    Write(web / "js/names/trail.", "dot\n");
    Write(web / "js/names/trail ", "space\n");
    // The explicit length of 16 keeps the NUL bytes: 8 bytes of signature, 4 of length and 4 of
    // "IHDR". Taken as a plain literal the content would end after the first 8.
    Write(web / "image/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    Write(web / "image/photo.jpg", "\xFF\xD8\xFF\xE0 jpeg");
    Write(web / "image/list/plain.txt", "x");
    // The names from here on each need some care in a listing: a space, HTML markup, URL
    // delimiters, quotes, a colon, an upper-case initial and non-ASCII bytes. kListing holds the
    // expected form of them all.
    Write(web / "image/list/a b.txt", "x");
    Write(web / "image/list/x&y<z>.txt", "x");
    Write(web / "image/list/q?#%.txt", "x");
    Write(web / "image/list/it's \"so\".txt", "x");
    Write(web / "image/list/c:d", "x");
    Write(web / "image/list/Zed", "x");
    Write(web / "image/list/\xE4\xB8\xAD.txt", "x");
    Write(web / "image/list/dir/inner", "x");
    Write(web / "image/list/dir with space/inner", "x");
    // Write makes directories only as parents of a file, so a file is put in and removed again to
    // leave an empty one.
    Write(web / "image/empty-dir/.keep", "");
    fs::remove(web / "image/empty-dir/.keep");
    Write(web / "css/locked.css", "secret");
    fs::create_directories(web / "css/locked-dir");
    Write(web / "css/locked-dir/inside.css", "secret");
    // Runs after the writes because adding or removing an entry updates the time of the directory
    // around it, and listings report that time as Last-Modified.
    for (auto& entry : fs::recursive_directory_iterator(*base_)) Touch(entry.path());
    Touch(web / "image/empty-dir");
    // Mode none on the file blocks reading it, while mode none on the directory blocks both
    // listing it and reaching what is inside. The two cases get different answers in
    // AnswersUnreadableEntries.
    fs::permissions(web / "css/locked.css", fs::perms::none);
    fs::permissions(web / "css/locked-dir", fs::perms::none);
    Touch(web / "css/locked-dir");
  }

  // Also runs where the setup returned early, hence the null check.
  static void TearDownTestSuite() {
    if (base_ == nullptr) return;
    // An ordinary user could not list locked-dir to empty it, so remove_all would fail. The locked
    // file needs no such step, since deleting it depends on the permissions of its directory.
    fs::permissions(*base_ / "web/css/locked-dir", fs::perms(0755));
    fs::remove_all(*base_);
    delete base_;
  }

  // Creates missing parents and replaces any earlier content. Binary mode keeps "\n" as one byte,
  // which the expected lengths rely on. The stream is a temporary, so the file is flushed and
  // closed by the end of the statement and a later Touch is not undone by a late write.
  static void Write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  // Takes seconds since the Unix epoch. The value goes through the system clock and is then
  // converted, because the file clock may count from a different epoch.
  static void Touch(const fs::path& path, std::int64_t seconds = kModified) {
    auto when = std::chrono::sys_seconds(std::chrono::seconds(seconds));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
  }

  // Gives the three routes the same root, the web directory itself and not its subdirectories. The
  // route prefix stays part of the file path: /css/site.css is read from web/css/site.css.
  static http::Router MakeRouter() {
    http::Router router;
    std::string root = (*base_ / "web").string();
    auto types = http::BuildContentTypeTable(TestRegistrations());
    router.Handle("/css/", http::FileServer(root, types));
    router.Handle("/js/", http::FileServer(root, types));
    router.Handle("/image/", http::FileServer(root, types));
    return router;
  }

  // Null until SetUpTestSuite has made the tree, and still null where the suite is skipped. The
  // suite owns it and frees it in TearDownTestSuite.
  static fs::path* base_;
};

fs::path* StaticFilesTest::base_ = nullptr;

// A response reduced to plain values, so that RunCases can compare it with a Case using ==.
struct Reply {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // as the layer would send them, Date aside
  std::string body;
};

// Sends one request with an empty body through the router and collects the answer. The headers are
// a list of pairs and not a map, so a case can send the same field twice and in a chosen order, as
// the split If-None-Match and If-Match cases do.
Reply Serve(const http::Router& router, const std::string& method, const std::string& target,
            const Headers& headers = {}) {
  http::Request req;
  req.method = method;
  req.target = target;
  req.headers.Add("Host", "shop.test");
  for (const auto& [name, value] : headers) req.headers.Add(name, value);
  http::Response res;
  EXPECT_FALSE(http::ServeInMemory(router, req, "", res).has_value());
  Reply reply;
  reply.status = res.status;
  for (const auto& [name, value] : res.headers.entries()) {
    // The map can hold only one value per name, so a repeated header would otherwise vanish
    // unnoticed.
    EXPECT_EQ(reply.headers.count(name), 0u) << "header twice: " << name;
    reply.headers[name] = value;
  }
  // Works out the length from the body, since the cases expect one on everything but a 304. For
  // HEAD the body is still present at this level, which is why HEAD cases expect the full content.
  if (res.status != 304) reply.headers["Content-Length"] = std::to_string(res.BodySize());
  reply.body = BodyOf(res);
  return reply;
}

// The multipart boundary is random: it reads as "BOUNDARY" in the header and the body.
void MaskBoundary(Reply& reply) {
  // Replies of other types, or with no Content-Type, pass through unchanged. Content-Length is not
  // adjusted, so it still counts the real boundary of 60 characters; the multipart cases allow for
  // that.
  auto type = reply.headers.find("Content-Type");
  if (type == reply.headers.end()) return;
  const std::string prefix = "multipart/byteranges; boundary=";
  if (type->second.rfind(prefix, 0) != 0) return;
  std::string boundary = type->second.substr(prefix.size());
  EXPECT_EQ(boundary.size(), 60u);
  type->second = prefix + "BOUNDARY";
  // Searches again from the start after each replacement, and ends because the 8-letter "BOUNDARY"
  // cannot contain the 60-character text being looked for.
  for (size_t at; (at = reply.body.find(boundary)) != std::string::npos;)
    reply.body.replace(at, boundary.size(), "BOUNDARY");
}

// One request and its complete expected answer. The members with defaults come last, so a plain
// GET row can stop after the body.
struct Case {
  std::string target;
  unsigned status;
  std::map<std::string, std::string> headers;  // the whole set, Content-Length included
  std::string body;
  std::string method = "GET";
  Headers request_headers = {};
};

// The complete header set of a file sent with status 200. Range cases start from it and add
// Content-Range, with length being the bytes sent and not the file's size.
std::map<std::string, std::string> FileHeaders(const std::string& type, size_t length) {
  return {{"Content-Type", type},
          {"Content-Length", std::to_string(length)},
          {"Last-Modified", kModifiedText},
          {"Accept-Ranges", "bytes"}};
}

// Errors carry neither Last-Modified nor Accept-Ranges, even when the file exists, as with a 412
// or 416.
std::map<std::string, std::string> ErrorHeaders(const std::string& body) {
  return {{"Content-Type", "text/plain; charset=utf-8"},
          {"X-Content-Type-Options", "nosniff"},
          {"Content-Length", std::to_string(body.size())}};
}

std::map<std::string, std::string> RedirectHeaders(const std::string& location) {
  return {{"Location", location},
          {"Content-Type", "text/plain; charset=utf-8"},
          {"Content-Length", "0"}};
}

// Unlike a file, a listing has no Accept-Ranges. Its Last-Modified is the directory's own time.
std::map<std::string, std::string> ListingHeaders(const std::string& body) {
  return {{"Content-Type", "text/html; charset=utf-8"},
          {"Content-Length", std::to_string(body.size())},
          {"Last-Modified", kModifiedText}};
}

// Compares whole header maps, so an unexpected extra header fails a case just as a missing one
// does. The trace names the method and target, and a failed row does not stop the ones after it.
void RunCases(const http::Router& router, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Reply reply = Serve(router, c.method, c.target, c.request_headers);
    MaskBoundary(reply);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.headers, c.headers);
    EXPECT_EQ(reply.body, c.body);
  }
}

const std::string kNotFound = "404 page not found\n";
const std::string kForbidden = "403 Forbidden\n";
const std::string kInternal = "500 Internal Server Error\n";

// Entries are in byte order of their names: "Zed" comes before the lower-case names and the
// non-ASCII name is last. The slash of a directory is added after sorting, as "dir/" would
// otherwise follow "dir with space/" (a space sorts before a slash). Links are percent-encoded and
// then HTML-escaped, so "&" becomes "&amp;" while "<" becomes "%3C". The "./" before "c:d" stops a
// browser from reading "c:" as a URL scheme.
const std::string kListing =
    "<pre>\n"
    "<a href=\"Zed\">Zed</a>\n"
    "<a href=\"a%20b.txt\">a b.txt</a>\n"
    "<a href=\"./c:d\">c:d</a>\n"
    "<a href=\"dir/\">dir/</a>\n"
    "<a href=\"dir%20with%20space/\">dir with space/</a>\n"
    "<a href=\"it%27s%20%22so%22.txt\">it&#39;s &#34;so&#34;.txt</a>\n"
    "<a href=\"plain.txt\">plain.txt</a>\n"
    "<a href=\"q%3F%23%25.txt\">q?#%.txt</a>\n"
    "<a href=\"x&amp;y%3Cz%3E.txt\">x&amp;y&lt;z&gt;.txt</a>\n"
    "<a href=\"%E4%B8%AD.txt\">\xE4\xB8\xAD.txt</a>\n"
    "</pre>\n";

TEST_F(StaticFilesTest, AnswersRequests) {
  const std::string site_css = kSiteCss;
  const std::string empty_listing = "<pre>\n</pre>\n";
  // Redirect targets are relative to the request: "sub/" seen from /css/sub leads to /css/sub/,
  // and "../site.css" seen from /css/site.css/ leads back to the file. An index.html path is
  // redirected even under a directory that does not exist, so that answer does not depend on the
  // disk. A backslash or NUL in the decoded path, or a name of 5000 letters, gives 500 and not
  // 404.
  const std::vector<Case> cases = {
      // Types: the fixed rows, the registrations over them, case, then sniffing.
      {"/css/site.css", 200, FileHeaders("text/css; charset=utf-8", 22), site_css},
      {"/css/print.CSS", 200, FileHeaders("text/css; charset=utf-8", 16), "@media print {}\n"},
      {"/js/app.js", 200, FileHeaders("text/javascript; charset=utf-8", 10), "alert(1);\n"},
      {"/js/data.Mixed", 200, FileHeaders("application/x-mixed", 6), "mixed\n"},
      {"/js/data.MIXED", 200, FileHeaders("application/x-mixed", 6), "upper\n"},
      {"/js/page", 200, FileHeaders("text/html; charset=utf-8", 36),
       "  <!DOCTYPE HTML><p>no extension</p>"},
      {"/js/blob.unknown", 200, FileHeaders("application/octet-stream", 10),
       std::string("\x01\x02\x03 binary", 10)},
      {"/js/readme", 200, FileHeaders("text/plain; charset=utf-8", 11), "just words\n"},
      {"/image/logo.png", 200, FileHeaders("image/png", 16),
       std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"/image/photo.jpg", 200, FileHeaders("image/jpeg", 9), "\xFF\xD8\xFF\xE0 jpeg"},
      {"/css/empty.css", 200, FileHeaders("text/css; charset=utf-8", 0), ""},
      // The request path is used whole, under each route alike; the method plays no part.
      {"/css/site.css", 200, FileHeaders("text/css; charset=utf-8", 22), site_css, "POST"},
      {"/css/site.css", 200, FileHeaders("text/css; charset=utf-8", 22), site_css, "HEAD"},
      // Directories: the index file, else the listing.
      {"/css/sub/", 200, FileHeaders("text/html; charset=utf-8", 34), kIndexHtml},
      {"/css/sub/deeper/", 200,
       ListingHeaders("<pre>\n<a href=\"note.txt\">note.txt</a>\n</pre>\n"),
       "<pre>\n<a href=\"note.txt\">note.txt</a>\n</pre>\n"},
      {"/image/list/", 200, ListingHeaders(kListing), kListing},
      {"/image/empty-dir/", 200, ListingHeaders(empty_listing), empty_listing},
      // Redirects, the query kept.
      {"/css/sub", 301, RedirectHeaders("sub/"), ""},
      {"/css/sub?v=1&w", 301, RedirectHeaders("sub/?v=1&w"), ""},
      {"/image/list/dir%20with%20space", 301, RedirectHeaders("dir%20with%20space/"), ""},
      {"/css/site.css/", 301, RedirectHeaders("../site.css"), ""},
      {"/css/site.css/?v=2", 301, RedirectHeaders("../site.css?v=2"), ""},
      {"/css/sub/index.html", 301, RedirectHeaders("./"), ""},
      {"/css/sub/index.html?x=%41", 301, RedirectHeaders("./?x=%41"), ""},
      {"/css/nowhere/index.html", 301, RedirectHeaders("./"), ""},
      // Failures.
      {"/css/missing.css", 404, ErrorHeaders(kNotFound), kNotFound},
      {"/js/nowhere/app.js", 404, ErrorHeaders(kNotFound), kNotFound},
      {"/css/site.css/more", 404, ErrorHeaders(kNotFound), kNotFound},
      {"/css/a\\b.css", 500, ErrorHeaders(kInternal), kInternal},
      {"/css/a%5Cb.css", 500, ErrorHeaders(kInternal), kInternal},
      {"/css/site.css%00.png", 500, ErrorHeaders(kInternal), kInternal},
      {"/css/" + std::string(5000, 'n'), 500, ErrorHeaders(kInternal), kInternal},
  };
  RunCases(MakeRouter(), cases);
}

// The names Windows refuses to serve as themselves are served here like any other.
TEST_F(StaticFilesTest, ServesNamesThatAreAliasesOnlyOnWindows) {
  // Reached in two ways: con.txt gets it from the registered .txt, while names with no usable
  // extension, such as NUL and "trail.", get it by sniffing their words.
  const std::string plain = "text/plain; charset=utf-8";
  const std::vector<Case> cases = {
      {"/js/names/a:b", 200, FileHeaders(plain, 7), "stream\n"},
      {"/js/names/a%3Ab", 200, FileHeaders(plain, 7), "stream\n"},
      {"/js/names/con.txt", 200, FileHeaders(plain, 7), "device\n"},
      {"/js/names/NUL", 200, FileHeaders(plain, 5), "null\n"},
      {"/js/names/com1/inner.css", 200, FileHeaders("text/css; charset=utf-8", 5), "port\n"},
      {"/js/names/trail.", 200, FileHeaders(plain, 4), "dot\n"},
      {"/js/names/trail%20", 200, FileHeaders(plain, 6), "space\n"},
      // Nor does a trailing dot or space reach another file, as it would on Windows.
      {"/js/readme.", 404, ErrorHeaders(kNotFound), kNotFound},
      {"/js/readme%20", 404, ErrorHeaders(kNotFound), kNotFound},
  };
  RunCases(MakeRouter(), cases);
}

// Permissions do not stop root: the unreadable cases run with the file system identity of an
// ordinary user, on a thread of their own.
TEST_F(StaticFilesTest, AnswersUnreadableEntries) {
  const std::string dir_error = "Error reading directory\n";
  // The locked directory still redirects, because finding out that it is a directory needs access
  // only to its parent. Opening it for a listing fails with a 500 and its own message, while a
  // file inside it answers 403.
  const std::vector<Case> cases = {
      {"/css/locked.css", 403, ErrorHeaders(kForbidden), kForbidden},
      {"/css/locked-dir", 301, RedirectHeaders("locked-dir/"), ""},
      {"/css/locked-dir/", 500, ErrorHeaders(dir_error), dir_error},
      {"/css/locked-dir/inside.css", 403, ErrorHeaders(kForbidden), kForbidden},
  };
  http::Router router = MakeRouter();
#if defined(__linux__)
  if (geteuid() == 0) {
    // Written by the thread and read only after join, so it needs no lock.
    bool switched = false;
    std::thread unprivileged([&] {
      // On Linux these calls change the identity of the calling thread alone, so the main thread
      // keeps its rights for the teardown. Moving the file system user from 0 to another also
      // drops the capabilities that let root bypass file permissions.
      setfsgid(65534);
      setfsuid(65534);
      // setfsuid does not report failure; it returns the previous identity either way. A call with
      // the invalid id -1 changes nothing, so its result shows whether the switch took effect.
      switched = setfsuid(static_cast<uid_t>(-1)) == 65534;
      if (switched) RunCases(router, cases);
    });
    unprivileged.join();
    // The skip is issued here and not in the thread, because GTEST_SKIP works by returning from
    // the function it stands in.
    if (!switched) GTEST_SKIP() << "cannot take an unprivileged file system identity";
    // Keeps the cases from running a second time as root, for whom the locked entries would open.
    return;
  }
#else
  GTEST_SKIP() << "file permissions are POSIX only here";
#endif
  // Reached on Linux when the tests already run as an ordinary user.
  RunCases(router, cases);
}

TEST_F(StaticFilesTest, AnswersConditionalRequests) {
  const std::string body = kSiteCss;
  const auto ok = FileHeaders("text/css; charset=utf-8", 22);
  // A 304 is expected with this one header: no type, and no length, since Serve leaves it out for
  // that status.
  const std::map<std::string, std::string> not_modified = {{"Last-Modified", kModifiedText}};
  const std::string failed = "412 Precondition Failed\n";
  const auto precondition_failed = ErrorHeaders(failed);
  // One second before kModified, and the next constant one second after. A file counts as modified
  // since the earlier date, and as unmodified since its own or the later one.
  const std::string earlier = "Tue, 14 Nov 2023 22:13:19 GMT";
  const std::string later = "Tue, 14 Nov 2023 22:13:21 GMT";
  // A date that cannot be parsed is ignored, so "yesterday" and "not a date" give a plain 200. A
  // matching If-None-Match gives 304 for GET but 412 for POST. For a GET with If-None-Match "abc"
  // and a later If-Modified-Since, the tag fails to match and the date is not consulted, so the
  // answer is 200 although the date alone would give 304.
  const std::vector<Case> cases = {
      {"/css/site.css", 304, not_modified, "", "GET", {{"If-Modified-Since", kModifiedText}}},
      {"/css/site.css", 304, not_modified, "", "HEAD", {{"If-Modified-Since", later}}},
      {"/css/site.css", 200, ok, body, "GET", {{"If-Modified-Since", earlier}}},
      {"/css/site.css",
       304,
       not_modified,
       "",
       "GET",
       {{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}},
      {"/css/site.css",
       304,
       not_modified,
       "",
       "GET",
       {{"If-Modified-Since", "Tue Nov 14 22:13:20 2023"}}},
      {"/css/site.css", 200, ok, body, "GET", {{"If-Modified-Since", "yesterday"}}},
      // Only GET and HEAD look at If-Modified-Since.
      {"/css/site.css", 200, ok, body, "POST", {{"If-Modified-Since", later}}},
      // If-None-Match wins over If-Modified-Since; with no entity tags only "*" matches.
      {"/css/site.css",
       200,
       ok,
       body,
       "GET",
       {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", later}}},
      {"/css/site.css", 304, not_modified, "", "GET", {{"If-None-Match", "*"}}},
      {"/css/site.css", 304, not_modified, "", "GET", {{"If-None-Match", "\"a\", *"}}},
      {"/css/site.css", 412, precondition_failed, failed, "POST", {{"If-None-Match", "*"}}},
      {"/css/site.css", 200, ok, body, "GET", {{"If-None-Match", ""}}},
      // A list split over several fields is one list; one left empty is no list at all.
      {"/css/site.css",
       304,
       not_modified,
       "",
       "GET",
       {{"If-None-Match", "\"a\""}, {"If-None-Match", " *"}}},
      {"/css/site.css",
       412,
       precondition_failed,
       failed,
       "GET",
       {{"If-Match", "\"a\""}, {"If-Match", ""}, {"If-Match", "\"b\""}}},
      {"/css/site.css",
       304,
       not_modified,
       "",
       "GET",
       {{"If-None-Match", " "}, {"If-Modified-Since", later}}},
      // If-Match and If-Unmodified-Since.
      {"/css/site.css", 200, ok, body, "GET", {{"If-Match", "*"}}},
      {"/css/site.css", 412, precondition_failed, failed, "GET", {{"If-Match", "\"abc\""}}},
      {"/css/site.css", 412, precondition_failed, failed, "GET", {{"If-Match", "W/\"abc\""}}},
      {"/css/site.css", 200, ok, body, "GET", {{"If-Unmodified-Since", kModifiedText}}},
      {"/css/site.css",
       412,
       precondition_failed,
       failed,
       "PUT",
       {{"If-Unmodified-Since", earlier}}},
      {"/css/site.css", 200, ok, body, "GET", {{"If-Unmodified-Since", "not a date"}}},
      // If-Match takes precedence over If-Unmodified-Since.
      {"/css/site.css",
       200,
       ok,
       body,
       "GET",
       {{"If-Match", "*"}, {"If-Unmodified-Since", earlier}}},
      // A failed precondition comes before a not-modified answer.
      {"/css/site.css",
       412,
       precondition_failed,
       failed,
       "GET",
       {{"If-Match", "\"x\""}, {"If-None-Match", "*"}}},
      // Directories answer the same way from their own time.
      {"/css/sub/deeper/", 304, not_modified, "", "GET", {{"If-Modified-Since", kModifiedText}}},
      {"/css/sub/", 304, not_modified, "", "GET", {{"If-None-Match", "*"}}},
      // Missing files stay missing whatever the conditions.
      {"/css/gone.css", 404, ErrorHeaders(kNotFound), kNotFound, "GET", {{"If-Match", "\"x\""}}},
  };
  RunCases(MakeRouter(), cases);
}

// Files of different times, one after another on one thread: each answers with its own.
TEST_F(StaticFilesTest, DatesEachFileByItsOwnTime) {
  // Placed beside web and not in it, so the shared tree keeps its common dates. The router below
  // therefore uses base_ itself as the root.
  const fs::path dated = *base_ / "dated";
  Write(dated / "old.css", "old");
  Write(dated / "new.css", "new");
  Touch(dated / "old.css", 784111777);
  Touch(dated / "new.css", 951782400);
  http::Router router;
  router.Handle("/dated/", http::FileServer(base_->string()));
  // The order old, new, new, old would expose a formatted date kept from the previous request: it
  // must change, hold for a repeat and change back.
  const std::pair<const char*, const char*> rows[] = {
      {"/dated/old.css", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"/dated/new.css", "Tue, 29 Feb 2000 00:00:00 GMT"},
      {"/dated/new.css", "Tue, 29 Feb 2000 00:00:00 GMT"},
      {"/dated/old.css", "Sun, 06 Nov 1994 08:49:37 GMT"},
  };
  for (const auto& [target, modified] : rows) {
    Reply reply = Serve(router, "GET", target);
    EXPECT_EQ(reply.status, 200u) << target;
    // Indexing adds an empty value when the header is absent, so a missing Last-Modified fails the
    // comparison too.
    EXPECT_EQ(reply.headers["Last-Modified"], modified) << target;
  }
  fs::remove_all(dated);
}

TEST_F(StaticFilesTest, AnswersRangeRequests) {
  const std::string whole = kSiteCss;  // "body { color: #333; }\n", 22 bytes
  const auto ok = FileHeaders("text/css; charset=utf-8", 22);
  // Takes the Content-Range text and the number of bytes sent: "bytes 5-21/22" goes with 17, as
  // both ends are included.
  auto partial = [](const std::string& range, size_t length) {
    auto headers = FileHeaders("text/css; charset=utf-8", length);
    headers["Content-Range"] = range;
    return headers;
  };
  const std::string no_overlap = "invalid range: failed to overlap\n";
  // A 416 gives the file's size with "*" in place of a range. The body tells two causes apart: a
  // well-formed range that covers no byte of the file, or a header that cannot be parsed.
  auto unsatisfiable = [](const std::string& body, const std::string& size) {
    auto headers = ErrorHeaders(body);
    headers["Content-Range"] = "bytes */" + size;
    return headers;
  };
  const std::string invalid = "invalid range\n";
  const std::string multipart =
      "--BOUNDARY\r\nContent-Range: bytes 0-3/22\r\nContent-Type: text/css; charset=utf-8\r\n\r\n"
      "body"
      "\r\n--BOUNDARY\r\nContent-Range: bytes 19-21/22\r\nContent-Type: text/css; "
      "charset=utf-8\r\n\r\n"
      " }\n"
      "\r\n--BOUNDARY--\r\n";
  auto multipart_headers = FileHeaders("multipart/byteranges; boundary=BOUNDARY", 0);
  // The expected text has the 8-letter "BOUNDARY" three times where the reply on the wire has 60
  // characters, so the length is the text's size less 24 plus 180. The 0 passed to FileHeaders
  // above is only a placeholder for this value.
  multipart_headers["Content-Length"] = std::to_string(multipart.size() - 8 * 3 + 60 * 3);
  // Overlapping and touching ranges merged, each where the first of it was asked.
  const std::string merged =
      "--BOUNDARY\r\nContent-Range: bytes 17-21/22\r\nContent-Type: text/css; charset=utf-8\r\n"
      "\r\n"
      "3; }\n"
      "\r\n--BOUNDARY\r\nContent-Range: bytes 0-3/22\r\nContent-Type: text/css; "
      "charset=utf-8\r\n\r\n"
      "body"
      "\r\n--BOUNDARY--\r\n";
  // Two requests lead to this body. In "-3,0-3,17-18" the suffix means 19-21, which 17-18 touches,
  // so they become 17-21 and stay first because the suffix was asked first. In
  // "17-19,0-1,20-21,1-3" both pairs merge the same way.
  auto merged_headers = multipart_headers;
  merged_headers["Content-Length"] = std::to_string(merged.size() - 8 * 3 + 60 * 3);
  const std::string earlier = "Tue, 14 Nov 2023 22:13:19 GMT";
  // Ends past the file are clamped: "-100" covers all 22 bytes and still answers 206, and an end
  // too large for 64 bits stops at 21. An unsatisfiable range is dropped if another one fits, but
  // a malformed one spoils the whole header, as in "1-2,x". The ranges 0-20 and 1-21 add up to 42
  // bytes, more than 22, so the file is sent whole with status 200. On the empty file "-5" gives
  // 200, while "0-" gives 416.
  const std::vector<Case> cases = {
      {"/css/site.css", 206, partial("bytes 0-3/22", 4), "body", "GET", {{"Range", "bytes=0-3"}}},
      {"/css/site.css",
       206,
       partial("bytes 5-21/22", 17),
       whole.substr(5),
       "GET",
       {{"Range", "bytes=5-"}}},
      {"/css/site.css",
       206,
       partial("bytes 18-21/22", 4),
       whole.substr(18),
       "GET",
       {{"Range", "bytes=-4"}}},
      {"/css/site.css", 206, partial("bytes 0-21/22", 22), whole, "GET", {{"Range", "bytes=-100"}}},
      {"/css/site.css",
       206,
       partial("bytes 20-21/22", 2),
       whole.substr(20),
       "GET",
       {{"Range", "bytes=20-99999999999999999999999"}}},
      {"/css/site.css", 206, partial("bytes 7-7/22", 1), "c", "GET", {{"Range", "Bytes= 7-7 , "}}},
      // Unsatisfiable ranges are dropped while another one overlaps.
      {"/css/site.css",
       206,
       partial("bytes 1-2/22", 2),
       "od",
       "GET",
       {{"Range", "bytes=50-60,1-2"}}},
      {"/css/site.css", 206, multipart_headers, multipart, "GET", {{"Range", "bytes=0-3,-3"}}},
      // HEAD describes the whole file, whatever the ranges.
      {"/css/site.css", 200, ok, whole, "HEAD", {{"Range", "bytes=0-3,-3"}}},
      {"/css/site.css", 200, ok, whole, "HEAD", {{"Range", "bytes=0-9"}}},
      {"/css/site.css",
       200,
       ok,
       whole,
       "HEAD",
       {{"Range", "bytes=0-3"}, {"If-Range", kModifiedText}}},
      {"/css/site.css", 200, ok, whole, "HEAD", {{"Range", "bytes=22-"}}},
      {"/css/site.css", 206, merged_headers, merged, "GET", {{"Range", "bytes=-3,0-3,17-18"}}},
      {"/css/site.css",
       206,
       merged_headers,
       merged,
       "GET",
       {{"Range", "bytes=17-19,0-1,20-21,1-3"}}},
      {"/css/site.css",
       206,
       partial("bytes 0-5/22", 6),
       whole.substr(0, 6),
       "GET",
       {{"Range", "bytes=0-3,2-5"}}},
      {"/css/site.css",
       206,
       partial("bytes 0-7/22", 8),
       whole.substr(0, 8),
       "GET",
       {{"Range", "bytes=0-3,4-7"}}},
      {"/css/site.css",
       206,
       partial("bytes 0-6/22", 7),
       whole.substr(0, 7),
       "GET",
       {{"Range", "bytes=0-1,5-6,2-4"}}},

      // More than the whole in total: the whole is sent.
      {"/css/site.css", 200, ok, whole, "GET", {{"Range", "bytes=0-20,1-21"}}},
      {"/css/site.css",
       416,
       unsatisfiable(no_overlap, "22"),
       no_overlap,
       "GET",
       {{"Range", "bytes=22-"}}},
      {"/css/site.css",
       416,
       unsatisfiable(no_overlap, "22"),
       no_overlap,
       "GET",
       {{"Range", "bytes=-0"}}},
      {"/css/site.css",
       416,
       unsatisfiable(invalid, "22"),
       invalid,
       "GET",
       {{"Range", "bytes=5-2"}}},
      {"/css/site.css",
       416,
       unsatisfiable(invalid, "22"),
       invalid,
       "GET",
       {{"Range", "bytes=abc"}}},
      {"/css/site.css", 416, unsatisfiable(invalid, "22"), invalid, "GET", {{"Range", "bytes="}}},
      {"/css/site.css",
       416,
       unsatisfiable(invalid, "22"),
       invalid,
       "GET",
       {{"Range", "bytes=1-2,x"}}},
      // Other units and other methods are not ranged.
      {"/css/site.css", 200, ok, whole, "GET", {{"Range", "items=0-3"}}},
      {"/css/site.css", 200, ok, whole, "POST", {{"Range", "bytes=0-3"}}},
      // An empty file has nothing to range over.
      {"/css/empty.css",
       200,
       FileHeaders("text/css; charset=utf-8", 0),
       "",
       "GET",
       {{"Range", "bytes=-5"}}},
      {"/css/empty.css",
       416,
       unsatisfiable(no_overlap, "0"),
       no_overlap,
       "GET",
       {{"Range", "bytes=0-"}}},
      // If-Range: an equal date keeps the range; another date or any entity tag drops it.
      {"/css/site.css",
       206,
       partial("bytes 0-3/22", 4),
       "body",
       "GET",
       {{"Range", "bytes=0-3"}, {"If-Range", kModifiedText}}},
      {"/css/site.css", 200, ok, whole, "GET", {{"Range", "bytes=0-3"}, {"If-Range", earlier}}},
      {"/css/site.css", 200, ok, whole, "GET", {{"Range", "bytes=0-3"}, {"If-Range", "\"abc\""}}},
      {"/css/site.css", 200, ok, whole, "GET", {{"Range", "bytes=0-3"}, {"If-Range", "soon"}}},
      // A range through If-Range to an index file.
      {"/css/sub/",
       206,
       [] {
         // Nine bytes are sent, offsets 0 to 8, while Content-Range still reports the full 34 of
         // the index file.
         auto h = FileHeaders("text/html; charset=utf-8", 9);
         h["Content-Range"] = "bytes 0-8/34";
         return h;
       }(),
       "<!DOCTYPE",
       "GET",
       {{"Range", "bytes=0-8"}}},
      // Listings are not ranged.
      {"/css/sub/deeper/",
       200,
       ListingHeaders("<pre>\n<a href=\"note.txt\">note.txt</a>\n</pre>\n"),
       "<pre>\n<a href=\"note.txt\">note.txt</a>\n</pre>\n",
       "GET",
       {{"Range", "bytes=0-3"}}},
  };
  RunCases(MakeRouter(), cases);
}

TEST(ContentTypeTable, FixedRowsThenRegistrations) {
  // With no registrations .js keeps its fixed type, application/x-javascript; the registration
  // further down replaces it.
  auto fixed = http::BuildContentTypeTable({});
  const std::pair<const char*, const char*> fixed_rows[] = {
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpg", "image/jpeg"},
      {".js", "application/x-javascript"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".xml", "text/xml; charset=utf-8"},
      {".HTML", "text/html; charset=utf-8"},
      {".txt", ""},
      {"", ""},
      {".", ""},
  };
  // An empty type means that the table has no answer. The server then sniffs the content, as the
  // /js/page and /js/readme cases show.
  for (const auto& [extension, type] : fixed_rows)
    EXPECT_EQ(http::ContentTypeForExtension(fixed, extension), type) << extension;

  // The last three entries must be left out: one type has no slash, one holds a line break that
  // would start a second header in the response, and one extension lacks its dot.
  auto registered = http::BuildContentTypeTable({
      {".js", "text/javascript"},
      {".csv", "text/csv; charset=latin1"},
      {".Mixed", "application/x-mixed"},
      {".mixed", "application/x-lower"},
      {".bad", "no slash"},
      {".bad2", "text/x\r\nSet-Cookie: a=b"},
      {"nodot", "text/plain"},
  });
  // An exact spelling wins, so .Mixed and .mixed keep separate types. .MIXED matches neither
  // exactly and gets the type of .mixed. A text type gains a charset only if it names none, so
  // .csv keeps latin1.
  const std::pair<const char*, const char*> registered_rows[] = {
      {".js", "text/javascript; charset=utf-8"},
      {".csv", "text/csv; charset=latin1"},
      {".Mixed", "application/x-mixed"},
      {".mixed", "application/x-lower"},
      {".MIXED", "application/x-lower"},
      {".bad", ""},
      {".bad2", ""},
      {".nodot", ""},
      {".css", "text/css; charset=utf-8"},
  };
  for (const auto& [extension, type] : registered_rows)
    EXPECT_EQ(http::ContentTypeForExtension(registered, extension), type) << extension;
}

// The extension runs from the last dot of the last path element. A dot in a directory name, as in
// "/css.d/readme", does not count, and a name that starts with its only dot is all extension.
TEST(ContentTypeTable, ExtensionOfTheLastElement) {
  EXPECT_EQ(http::ExtensionOf("/css/site.css"), ".css");
  EXPECT_EQ(http::ExtensionOf("/css/archive.tar.gz"), ".gz");
  EXPECT_EQ(http::ExtensionOf("/css.d/readme"), "");
  EXPECT_EQ(http::ExtensionOf("/js/.hidden"), ".hidden");
  EXPECT_EQ(http::ExtensionOf("index.html"), ".html");
}

TEST(HttpDate, FormatsAndParsesTheThreeForms) {
  EXPECT_EQ(http::FormatHttpDate(kModified), kModifiedText);
  EXPECT_EQ(http::FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(http::FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http::FormatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  // Times before 1970 must round down to the day: -1 is the last second of the previous day, where
  // division towards zero would land on 1 January.
  EXPECT_EQ(http::FormatHttpDate(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
  // Four digits of year, padded, and more past 9999.
  EXPECT_EQ(http::FormatHttpDate(-30610224001), "Tue, 31 Dec 0999 23:59:59 GMT");
  EXPECT_EQ(http::FormatHttpDate(253402300799), "Fri, 31 Dec 9999 23:59:59 GMT");
  EXPECT_EQ(http::FormatHttpDate(253402300800), "Sat, 01 Jan 10000 00:00:00 GMT");

  // The first three rows write one instant in the three accepted forms. The refused rows are near
  // misses: a 29 February in a common year, a zone other than GMT, hour 24, a one-digit day,
  // trailing text and a missing weekday.
  const std::pair<const char*, std::optional<std::int64_t>> rows[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Thursday, 01-Jan-98 00:00:00 GMT", 883612800},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Wed, 29 Feb 2023 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
      {"06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"", std::nullopt},
  };
  // Comparing optionals checks both things at once: nullopt equals only nullopt, so a bad date
  // that parses fails just like a good one that does not.
  for (const auto& [text, seconds] : rows) EXPECT_EQ(http::ParseHttpDate(text), seconds) << text;
}

}  // namespace
