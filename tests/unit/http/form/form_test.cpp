/*
 * Exercises form handling from raw bytes to the merged value list: URL-encoded decoding, the
 * multipart boundary, the streaming multipart parser and the way a request's sources are combined.
 * The merging tests describe a request as a RequestShape, drive it through target parsing, query
 * decoding and a BodyReader, then compare what ParseMultipartForm returns, order included. The
 * parser tests leave the request out and feed a MultipartParser directly. Both ways cut one body
 * into pieces of several sizes, because the result must not depend on where the input was split.
 * The limit tests build bodies that end exactly at a limit and then go one step past it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "http/dispatch.hpp"
#include "http/form/body_reader.hpp"
#include "http/form/form.hpp"
#include "http/form/multipart.hpp"
#include "http/request.hpp"

namespace http {
// Readable failure messages.
void PrintTo(const FormPair& pair, std::ostream* out) {
  *out << testing::PrintToString(pair.name) << "=" << testing::PrintToString(pair.value);
}
}  // namespace http

namespace {

using http::FormValues;

// Feeds body in pieces: size 0 means the whole body at once, -1 random sizes from a fixed seed.
template <typename Sink>
void FeedInPieces(std::string_view body, int piece, Sink&& feed) {
  // Seeded anew on each call, so a failing random cut comes back in the next run of the same
  // build.
  std::mt19937 random(7);
  // An empty body never calls feed, so the consumer then goes straight to its Finish. Inside the
  // loop body.size() is at least 1, which is why piece 0 always makes progress.
  while (!body.empty()) {
    size_t size = piece == 0    ? body.size()
                  : piece == -1 ? std::uniform_int_distribution<size_t>(1, 97)(random)
                                : static_cast<size_t>(piece);
    // The last piece is what remains: 10 bytes in pieces of 3 arrive as 3, 3, 3 and 1. Without the
    // clamp, remove_prefix would run past the end, which is undefined.
    size = std::min(size, body.size());
    feed(body.substr(0, size));
    body.remove_prefix(size);
  }
}

// Size 1 puts a cut after every byte, so each CRLF, boundary and escape is split at every possible
// place; the other small sizes leave parts of a mark together. The random sizes mix short and
// longer pieces within one body.
constexpr int kPieceSizes[] = {0, 1, 2, 3, 7, -1};

// An aggregate filled in member order, so a case may stop early and keep the defaults for the
// rest. Reordering the members would silently change what the case tables mean.
struct RequestShape {
  std::string method = "POST";
  std::string target = "/f";
  std::string content_type;  // none when empty
  std::string body;
  // By default the route accepts both kinds of body; a case names BodyUse::Form to show that
  // multipart content is then left alone.
  http::BodyUse use = http::BodyUse::FormAndMultipart;
};

// Takes the request through its steps in the order they depend on each other: the query is decoded
// before the reader is built, since a bad query pair decides whether a multipart body is read.
// With complete set to false the body counts as cut short, even if all its bytes were fed.
http::Request ReadRequest(const RequestShape& shape, int piece = 0, bool complete = true) {
  http::Request req;
  req.method = shape.method;
  req.target = shape.target;
  req.headers.Add("Host", "h");
  if (!shape.content_type.empty()) req.headers.Add("Content-Type", shape.content_type);
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which this non-void
  // function does not allow.
  EXPECT_EQ(http::ParseTarget(req), std::nullopt);
  http::DecodeQuery(req);
  http::BodyReader reader(req, shape.use);
  // A body the reader does not want is never fed, as for a GET with a URL-encoded body. Finish
  // still runs below, so the request is completed in either case.
  if (reader.WantsBody()) FeedInPieces(shape.body, piece, [&](auto part) { reader.Feed(part); });
  reader.Finish(req, complete);
  return req;
}

// Returns the list by value, so it outlives the request and the form, which are both local to this
// call.
FormValues MergedValues(const RequestShape& shape, int piece = 0) {
  http::Request req = ReadRequest(shape, piece);
  return http::ParseMultipartForm(req).values();
}

const std::string kUrlEncoded = "application/x-www-form-urlencoded";
const std::string kMultipart = "multipart/form-data; boundary=XyZ";

// The CRLF after the value belongs to the next delimiter and is not part of the value, so another
// part or kClose has to follow. The name goes between quotes as it is; a name with a quote or
// backslash needs a part written by hand.
std::string ValuePart(std::string_view name, std::string_view value) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n" +
         std::string(value) + "\r\n";
}
// Has no leading CRLF because ValuePart already ends in one. Alone it is a complete body with no
// parts.
const std::string kClose = "--XyZ--\r\n";

// Pairs are split before they are decoded: "a+b%3D=c%26d" divides at its bare "=", and only then
// do the halves become "a b=" and "c&d". Both "&" and ";" separate pairs, and the first "=" ends
// the name, so "a=1=2" has the value "1=2".
TEST(DecodeUrlEncoded, PairsAndEscapes) {
  struct Case {
    std::string text;
    FormValues values;
    // Set when some escape was malformed. Only the pair holding it is dropped: "a=%zz&b=1" still
    // yields b, with had_error true.
    bool had_error;
  };
  // A bad escape is not resumed after its "%": in "a=%%41" the first "%" is followed by "%4",
  // which is not hex, so the whole pair goes although "%41" alone would decode. Decoded bytes are
  // not checked as text, so %00 and %ff come through; that value needs an explicit length because
  // of its zero byte.
  const std::vector<Case> cases = {
      {"", {}, false},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}, false},
      {"a=1;b=2&c=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, false},
      {"a=x+y%21%e4%B8%AD", {{"a", "x y!中"}}, false},
      {"a+b%3D=c%26d", {{"a b=", "c&d"}}, false},
      {"flag&a=", {{"flag", ""}, {"a", ""}}, false},
      {"&&a=1&;;b=2&", {{"a", "1"}, {"b", "2"}}, false},
      {"=v", {{"", "v"}}, false},  // only the empty pair is skipped
      {"a=1=2", {{"a", "1=2"}}, false},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}, false},
      {"a=%zz&b=1", {{"b", "1"}}, true},
      {"%4=x&b=1", {{"b", "1"}}, true},
      {"a=%4&b=%", {}, true},
      {"a=%%41&d=%41", {{"d", "A"}}, true},
      {"a=%00%ff", {{"a", std::string("\0\xff", 2)}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    http::DecodedPairs decoded = http::DecodeUrlEncoded(c.text);
    EXPECT_EQ(decoded.values, c.values);
    EXPECT_EQ(decoded.had_error, c.had_error);
  }
}

// Plain runs are passed over many bytes at a time: each mark must be found wherever it falls in
// a block, the last bytes of the text included.
TEST(DecodeUrlEncoded, MarksAtEveryOffset) {
  // Lengths 0 to 40 shift each mark past the 8, 16 and 32 byte positions, and length 0 puts marks
  // next to each other or at the very start.
  for (size_t run = 0; run <= 40; ++run) {
    SCOPED_TRACE(run);
    const std::string a(run, 'a'), b(run, 'b');
    // For run 3 the text is "aaa=1&bbbb=%41+", giving aaa with "1" and bbbb with "A "; the "+" is
    // the last byte of the text.
    EXPECT_EQ(http::DecodeUrlEncoded(a + "=1&b" + b + "=%41+").values,
              (FormValues{{a, "1"}, {"b" + b, "A "}}));
    // The added "x" and "y" keep both names non-empty when run is 0. Without them the text would
    // be a lone ";", whose empty pairs are skipped, and two pairs would no longer be expected.
    EXPECT_EQ(http::DecodeUrlEncoded(a + "x;" + b + "y").values,
              (FormValues{{a + "x", ""}, {b + "y", ""}}));
    // An escaped plus stays a plus; only a bare one turns into a space, as the next check shows.
    EXPECT_EQ(http::DecodeUrlEncoded("k=" + a + "%2B" + b).values,
              (FormValues{{"k", a + "+" + b}}));
    EXPECT_EQ(http::DecodeUrlEncoded(a + "+" + b).values, (FormValues{{a + " " + b, ""}}));
  }
}

// Fixes the order of the sources: URL-encoded body, then query, then multipart. With money=q in
// the query, a URL-encoded money=b comes out as b, q, while a multipart money of m comes out as q,
// m. Code that takes the first value therefore sees a different source depending on the body's
// type.
TEST(FormMerging, QueryBodyAndMultipart) {
  struct Case {
    std::string what;
    RequestShape shape;
    FormValues values;
  };
  // The URL-encoded body is read for POST, PUT and PATCH in exactly that spelling, while multipart
  // is read for GET too. The two kinds also fail differently: a malformed URL-encoded pair costs
  // only itself, but a multipart body without its closing delimiter loses even the parts that were
  // whole.
  const std::vector<Case> cases = {
      {"query only", {"GET", "/f?a=1;b=x+y", "", ""}, {{"a", "1"}, {"b", "x y"}}},
      {"URL-encoded body before the query",
       {"POST", "/f?money=q", kUrlEncoded, "money=b&x=1"},
       {{"money", "b"}, {"x", "1"}, {"money", "q"}}},
      {"PUT body", {"PUT", "/f", kUrlEncoded, "a=1"}, {{"a", "1"}}},
      {"PATCH body", {"PATCH", "/f", kUrlEncoded, "a=1"}, {{"a", "1"}}},
      {"GET body not read", {"GET", "/f?q=1", kUrlEncoded, "a=1"}, {{"q", "1"}}},
      {"DELETE body not read", {"DELETE", "/f", kUrlEncoded, "a=1"}, {}},
      {"lower-case method is another method", {"post", "/f", kUrlEncoded, "a=1"}, {}},
      {"type with parameters, any case",
       {"POST", "/f", " Application/X-WWW-Form-URLEncoded ; charset=UTF-8", "a=1"},
       {{"a", "1"}}},
      {"malformed pairs in the body skipped",
       {"POST", "/f", kUrlEncoded, "a=%G1&b=2;c"},
       {{"b", "2"}, {"c", ""}}},
      {"text/plain gives nothing", {"POST", "/f", "text/plain", "a=1"}, {}},
      {"JSON gives nothing", {"POST", "/f", "application/json", "{\"a\":1}"}, {}},
      {"no content type gives nothing", {"POST", "/f", "", "a=1"}, {}},
      {"multipart after the query",
       {"POST", "/f?money=q", kMultipart, ValuePart("money", "m") + kClose},
       {{"money", "q"}, {"money", "m"}}},
      {"multipart read whatever the method",
       {"GET", "/f", kMultipart, ValuePart("a", "1") + kClose},
       {{"a", "1"}}},
      {"multipart not read for a plain form route",
       {"POST", "/f?q=1", kMultipart, ValuePart("a", "1") + kClose, http::BodyUse::Form},
       {{"q", "1"}}},
      {"a bad query pair keeps the multipart body unread",
       {"POST", "/f?q=1&bad=%zz", kMultipart, ValuePart("a", "1") + kClose},
       {{"q", "1"}}},
      {"multipart without a boundary gives nothing",
       {"POST", "/f", "multipart/form-data", ValuePart("a", "1") + kClose},
       {}},
      {"malformed multipart body gives nothing but the query",
       {"POST", "/f?q=1", kMultipart, ValuePart("a", "1")},
       {{"q", "1"}}},
  };
  for (const Case& c : cases) {
    // Each size builds a new request and reader, so nothing carries over from one cut to the next.
    for (int piece : kPieceSizes) {
      SCOPED_TRACE(c.what + ", piece size " + std::to_string(piece));
      EXPECT_EQ(MergedValues(c.shape, piece), c.values);
    }
  }
}

TEST(FormMerging, FirstAndAllValues) {
  http::Request req = ReadRequest({"POST", "/f?a=2", kUrlEncoded, "a=1&b="});
  http::Form form = http::ParseMultipartForm(req);
  EXPECT_EQ(form.First("a"), "1");
  // Holds the values of one name in merged order, the body's "1" before the query's "2"; copying
  // them into a vector compares order and count together.
  const http::Form::ValueList all = form.All("a");
  EXPECT_EQ(std::vector<std::string_view>(all.begin(), all.end()),
            (std::vector<std::string_view>{"1", "2"}));
  // First tells a field sent empty, as b is here, from one not sent, as c is. Value gives "" for
  // both, so it cannot be used to test for presence.
  EXPECT_EQ(form.First("b"), "");
  EXPECT_FALSE(form.First("c").has_value());
  EXPECT_EQ(form.Value("c"), "");
}

TEST(FormMerging, UrlEncodedBodyLimit) {
  // A body of exactly the limit counts; one byte more gives no body values at all.
  std::string body = "a=1&big=" + std::string(http::kMaxUrlEncodedBody - 8, 'x');
  // The prefix "a=1&big=" is 8 bytes long, hence the 8 taken off the filler. This check stops the
  // test if the prefix changes and the sizes no longer meet the limit.
  ASSERT_EQ(body.size(), http::kMaxUrlEncodedBody);
  // One feed of everything, and many of 64 KiB: the limit has to hold for the sum of the feeds,
  // not just for a single one.
  for (int piece : {0, 65536}) {
    FormValues at_limit = MergedValues({"POST", "/f?q=1", kUrlEncoded, body}, piece);
    // Fatal on purpose, since the next lines index the list. The three values are a and big from
    // the body and q from the query.
    ASSERT_EQ(at_limit.size(), 3u);
    EXPECT_EQ(at_limit[0], (http::FormPair{"a", "1"}));
    EXPECT_EQ(at_limit[1].value.size(), http::kMaxUrlEncodedBody - 8);
    // Even a=1, which arrived long before the limit was passed, is dropped; the query is kept.
    EXPECT_EQ(MergedValues({"POST", "/f?q=1", kUrlEncoded, body + "x"}, piece),
              (FormValues{{"q", "1"}}));
  }
}

// The bytes "a=1" look whole, but in a body cut short the value might have gone on, so none of it
// is used. The query arrived with the target and stays.
TEST(FormMerging, BodyCutShortGivesNoBodyValues) {
  http::Request req = ReadRequest({"POST", "/f?q=1", kUrlEncoded, "a=1"}, 0, /*complete=*/false);
  EXPECT_EQ(http::ParseMultipartForm(req).values(), (FormValues{{"q", "1"}}));
}

TEST(MultipartBoundary, FromContentType) {
  // Seventy bytes is the longest boundary accepted; the table also tries 71.
  const std::string seventy(70, 'b');
  struct Case {
    std::string content_type;
    std::optional<std::string> boundary;
  };
  // Quoting widens the set of characters without lifting the rules: ":" is accepted only in
  // quotes, "@" not even there, and a boundary may hold a space but not end in one. Doubt anywhere
  // in the parameters rejects the whole header, so a second boundary or a stray "junk" after a
  // good one gives nothing, while a bare trailing ";" is accepted.
  const std::vector<Case> cases = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data;BOUNDARY=abc", "abc"},
      {"multipart/form-data; charset=utf-8; boundary=\"a'()+_,-./:=? z\"", "a'()+_,-./:=? z"},
      {"multipart/form-data; boundary = abc ;", "abc"},
      {"multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW",
       "----WebKitFormBoundary7MA4YWxkTrZu0gW"},
      {"multipart/form-data; boundary=" + seventy, seventy},
      {"multipart/form-data; boundary=" + seventy + "b", std::nullopt},
      {"multipart/form-data; boundary=\"\"", std::nullopt},
      {"multipart/form-data; boundary=\"ab \"", std::nullopt},
      {"multipart/form-data; boundary=\"a@b\"", std::nullopt},
      {"multipart/form-data; boundary=a:b", std::nullopt},  // ":" needs quoting
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary", std::nullopt},
      {"multipart/form-data; boundary=\"abc", std::nullopt},
      {"multipart/form-data; boundary=a; boundary=b", std::nullopt},
      {"multipart/form-data; boundary=abc; junk", std::nullopt},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"text/plain; boundary=abc", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    EXPECT_EQ(http::MultipartBoundary(c.content_type), c.boundary);
  }
}

// Runs one body through a new parser. The boundary is passed without the two dashes that start a
// delimiter line in the body. No value means the body as a whole was refused; an empty list means
// it was well formed but held no plain values.
std::optional<FormValues> ParseMultipart(std::string_view body, int piece,
                                         std::string_view boundary = "XyZ",
                                         std::uint64_t limit = http::kMaxMultipartValues) {
  http::MultipartParser parser(boundary, limit);
  FeedInPieces(body, piece, [&](auto part) { parser.Feed(part); });
  return parser.Finish();
}

TEST(MultipartParser, Bodies) {
  // Its content includes a line that starts with the delimiter but goes on with other bytes, so
  // the parser must keep skipping the file there and not start a new part.
  const std::string file_part =
      "--XyZ\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"a.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nfile bytes\r\n--XyZ-not-a-boundary\r\n";
  // Separates parts that are skipped from bodies that are refused. A file, an attachment or a part
  // with no usable name drops out alone and its neighbours stay. A header line with no colon, a
  // fold with nothing before it or a missing closing delimiter makes the whole body fail, earlier
  // good parts included.
  struct Case {
    std::string what;
    std::string body;
    // nullopt for a refused body, FormValues{} for an accepted one with nothing to keep.
    std::optional<FormValues> values;
  };
  // The padding cases work on two separate rules. With 400 spaces the line is 5 + 400 + 2 = 407
  // bytes, past the 332 cap; with 257 it is only 264 bytes, but one byte of padding too many.
  // Either way the line counts as preamble, so "hidden" is passed over and reading starts at part
  // a. In the fold case the first fold extends X-Note, so its filename is ignored; the second
  // extends the disposition itself and turns b into a file.
  const std::vector<Case> cases = {
      {"two values", ValuePart("a", "1") + ValuePart("b", "2") + kClose,
       FormValues{{"a", "1"}, {"b", "2"}}},
      {"repeated names in order", ValuePart("a", "1") + ValuePart("a", "2") + kClose,
       FormValues{{"a", "1"}, {"a", "2"}}},
      {"values are raw bytes, no form decoding", ValuePart("m", "a+b%20\xff\r\nline") + kClose,
       FormValues{{"m", "a+b%20\xff\r\nline"}}},
      {"empty value", ValuePart("a", "") + kClose, FormValues{{"a", ""}}},
      {"headers only: the blank line serves the delimiter",
       "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\n--XyZ--", FormValues{{"a", ""}}},
      {"file part skipped", ValuePart("a", "1") + file_part + ValuePart("b", "2") + kClose,
       FormValues{{"a", "1"}, {"b", "2"}}},
      // Browsers send filename="" for a file input left empty: still a file, not a value.
      {"empty file name is a file",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"\"\r\n\r\n\r\n" + kClose,
       FormValues{}},
      {"extended file name is a file",
       "--XyZ\r\nContent-Disposition: form-data; name=f; filename*=UTF-8''a%20b\r\n\r\nx\r\n" +
           kClose,
       FormValues{}},
      {"parts without a usable name skipped",
       "--XyZ\r\nContent-Type: text/plain\r\n\r\nno disposition\r\n"
       "--XyZ\r\nContent-Disposition: attachment; name=a\r\n\r\nattachment\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=\"\"\r\n\r\nempty name\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=\"open\r\n\r\nbad parameters\r\n" +
           ValuePart("b", "2") + kClose,
       FormValues{{"b", "2"}}},
      {"disposition and header names in any case, quoted escapes, unquoted UTF-8 name",
       "--XyZ\r\ncontent-disposition: Form-Data; NAME=\"q\\\"x\"\r\n\r\n1\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=金额\r\n\r\n2\r\n" +
           kClose,
       FormValues{{"q\"x", "1"}, {"金额", "2"}}},
      {"folded header line",
       "--XyZ\r\nContent-Disposition: form-data;\r\n name=a\r\n\r\n1\r\n" + kClose,
       FormValues{{"a", "1"}}},
      {"only the first disposition says what the part is",
       "--XyZ\r\nContent-Disposition: form-data; name=a\r\nX-Note: 1\r\n"
       "Content-Disposition: form-data; name=b; filename=b.txt\r\n\r\n1\r\n" +
           kClose,
       FormValues{{"a", "1"}}},
      {"a fold continues the field just before it",
       "--XyZ\r\nContent-Disposition: form-data; name=a\r\nX-Note: 1\r\n ; filename=x\r\n\r\n"
       "1\r\n--XyZ\r\nContent-Disposition: form-data; name=b\r\n ; filename=x\r\n\r\n2\r\n" +
           kClose,
       FormValues{{"a", "1"}}},
      {"preamble and epilogue ignored",
       "preamble line\r\n--XyZ-- inside preamble\r\n" + ValuePart("a", "1") + kClose +
           "epilogue\r\n" + ValuePart("b", "2"),
       FormValues{{"a", "1"}}},
      {"transport padding after boundaries",
       "--XyZ \t\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--XyZ  \r\n"
       "Content-Disposition: form-data; name=b\r\n\r\n2\r\n--XyZ--",
       FormValues{{"a", "1"}, {"b", "2"}}},
      // However the body is cut: a boundary line is at most 332 bytes with 256 of padding.
      {"a preamble line past the cap is no boundary line",
       "--XyZ" + std::string(400, ' ') + "\r\nContent-Disposition: form-data; name=x\r\n\r\n" +
           "hidden\r\n" + ValuePart("a", "1") + kClose,
       FormValues{{"a", "1"}}},
      {"more padding than allowed after the first boundary",
       "--XyZ" + std::string(257, ' ') + "\r\nContent-Disposition: form-data; name=x\r\n\r\n" +
           "hidden\r\n" + ValuePart("a", "1") + kClose,
       FormValues{{"a", "1"}}},
      {"all the padding allowed after the first boundary",
       "--XyZ" + std::string(256, '\t') + "\r\nContent-Disposition: form-data; name=x\r\n\r\n" +
           "kept\r\n" + ValuePart("a", "1") + kClose,
       FormValues{{"x", "kept"}, {"a", "1"}}},
      {"boundary look-alikes inside content kept",
       ValuePart("a", "x\r\n--XyZa\r\n--XyZ-\r\n--Xy\r\n") + ValuePart("b", "b--XyZ") + kClose,
       FormValues{{"a", "x\r\n--XyZa\r\n--XyZ-\r\n--Xy\r\n"}, {"b", "b--XyZ"}}},
      {"bare line feeds",
       "--XyZ\nContent-Disposition: form-data; name=a\n\n1\n--XyZ\n"
       "Content-Disposition: form-data; name=b\n\n2\n--XyZ--\n",
       FormValues{{"a", "1"}, {"b", "2"}}},
      {"no parts at all", kClose, FormValues{}},
      {"no closing delimiter", ValuePart("a", "1"), std::nullopt},
      {"cut inside a value",
       ValuePart("a", "1") + "--XyZ\r\nContent-Disposition: form-data; "
                             "name=b\r\n\r\nhalf",
       std::nullopt},
      {"cut inside headers", "--XyZ\r\nContent-Disposition: form-data; name=a\r\n", std::nullopt},
      {"header line without a colon",
       "--XyZ\r\nContent-Disposition form-data; name=a\r\n\r\n1\r\n" + kClose, std::nullopt},
      {"header name with a space",
       "--XyZ\r\nContent-Disposition : form-data; name=a\r\n\r\n1\r\n" + kClose, std::nullopt},
      {"fold with nothing to continue", "--XyZ\r\n name=a\r\n\r\n1\r\n" + kClose, std::nullopt},
      {"no boundary line", "a=1&b=2", std::nullopt},
      {"empty body", "", std::nullopt},
      {"other boundary", "--Other\r\n\r\n1\r\n--Other--\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    // Every body, the refused ones included, must give the same answer for each cut, so a parser
    // that decides too early on a partial line shows up here.
    for (int piece : kPieceSizes) {
      SCOPED_TRACE(c.what + ", piece size " + std::to_string(piece));
      EXPECT_EQ(ParseMultipart(c.body, piece), c.values);
    }
  }
}

TEST(MultipartParser, PartHeaderBlockLimit) {
  // Only the filler's length varies, so the header block grows byte by byte while the part stays
  // otherwise valid.
  auto body_with_header_of = [](size_t filler) {
    return "--XyZ\r\nContent-Disposition: form-data; name=a\r\nX-Filler: " +
           std::string(filler, 'f') + "\r\n\r\n1\r\n" + kClose;
  };
  // The block: the disposition line, the filler line with its name, the blank line.
  const size_t fixed = std::string_view("Content-Disposition: form-data; name=a\r\n").size() +
                       std::string_view("X-Filler: \r\n").size() + 2;
  // A block of exactly kMaxPartHeaders bytes is accepted. One more filler byte, below, refuses the
  // whole body, not just that part.
  EXPECT_EQ(ParseMultipart(body_with_header_of(http::kMaxPartHeaders - fixed), 0),
            (FormValues{{"a", "1"}}));
  EXPECT_EQ(ParseMultipart(body_with_header_of(http::kMaxPartHeaders - fixed + 1), 0),
            std::nullopt);
  // A header line that never ends fails without waiting for the body's end.
  std::string endless = "--XyZ\r\nX: " + std::string(http::kMaxPartHeaders, 'f');
  EXPECT_EQ(ParseMultipart(endless + "\r\n\r\n1\r\n" + kClose, 4096), std::nullopt);
}

TEST(MultipartParser, PlainValueCountLimit) {
  std::string body;
  // Empty values add no content bytes, so the number of parts is the only limit this body can
  // meet.
  for (size_t i = 0; i < http::kMaxMultipartParts; ++i) body += ValuePart("v", "");
  auto values = ParseMultipart(body + kClose, 0);
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(values->size(), http::kMaxMultipartParts);
  // One part too many refuses the body outright; the list is not cut down to the allowed number.
  EXPECT_EQ(ParseMultipart(body + ValuePart("v", "") + kClose, 0), std::nullopt);
}

// Streams a part whose content is `size` bytes of 'x' in 1 MiB pieces.
void FeedLargeContent(http::MultipartParser& parser, std::string_view part_head, size_t size) {
  parser.Feed(part_head);
  const std::string mebibyte(1 << 20, 'x');
  // One mebibyte string is used over and over, so the test never holds the whole content itself.
  // For limit - 1 this feeds 41 full pieces and leaves 1048575 bytes; for limit / 2 it feeds 21
  // and leaves an empty last piece.
  for (; size >= mebibyte.size(); size -= mebibyte.size()) parser.Feed(mebibyte);
  parser.Feed(std::string_view(mebibyte).substr(0, size));
  // Belongs to the delimiter that follows, so the value is exactly size bytes long.
  parser.Feed("\r\n");
}

const std::string kValueHead = "--XyZ\r\nContent-Disposition: form-data; name=big\r\n\r\n";
// The filename is what makes this part a file; apart from that and the name it matches kValueHead.
const std::string kFileHead =
    "--XyZ\r\nContent-Disposition: form-data; name=f; filename=big.bin\r\n\r\n";

TEST(MultipartParser, PlainValuesUpToTheTotalLimit) {
  const size_t limit = http::kMaxMultipartValues;
  // Pins the number itself: the rest of the test follows the constant and would pass with any
  // other even limit.
  ASSERT_EQ(limit, 42u * 1024 * 1024);
  {
    http::MultipartParser parser("XyZ", limit);
    // Leaves room for a single byte, which the value "1" of the next part fills, so the total is
    // exactly the limit and is accepted.
    FeedLargeContent(parser, kValueHead, limit - 1);
    parser.Feed(ValuePart("one", "1") + kClose);
    auto values = parser.Finish();
    ASSERT_TRUE(values.has_value());
    ASSERT_EQ(values->size(), 2u);
    EXPECT_EQ((*values)[0].value.size(), limit - 1);
    EXPECT_EQ((*values)[1], (http::FormPair{"one", "1"}));
  }
  {
    // The total counts, not each value.
    http::MultipartParser parser("XyZ", limit);
    // Two halves of 21 MiB reach the limit exactly and the final "1" goes one byte over, though
    // each value alone is far below it.
    FeedLargeContent(parser, kValueHead, limit / 2);
    FeedLargeContent(parser, kValueHead, limit / 2);
    parser.Feed(ValuePart("one", "1") + kClose);
    EXPECT_EQ(parser.Finish(), std::nullopt);
  }
}

TEST(MultipartParser, FileContentIsDrainedNotCounted) {
  http::MultipartParser parser("XyZ", http::kMaxMultipartValues);
  // The file is 8 MiB larger than the limit for plain values, so the body would be refused if file
  // bytes were counted; the small value after it must still be found.
  FeedLargeContent(parser, kFileHead, http::kMaxMultipartValues + (8 << 20));
  parser.Feed(ValuePart("a", "1") + kClose);
  EXPECT_EQ(parser.Finish(), (FormValues{{"a", "1"}}));
}

TEST(MultipartParser, EpilogueIsIgnored) {
  // Only 1 of the 16 bytes is used before the closing delimiter. The 4 MiB part after it would
  // break the limit if it were counted, and it is never closed, so an accepted result shows the
  // parser had stopped interpreting.
  http::MultipartParser parser("XyZ", 16);
  parser.Feed(ValuePart("a", "1") + kClose);
  FeedLargeContent(parser, kValueHead, 4 << 20);
  EXPECT_EQ(parser.Finish(), (FormValues{{"a", "1"}}));
}

}  // namespace
