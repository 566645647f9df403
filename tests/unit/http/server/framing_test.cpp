/*
 * Checks two decisions about how a request is framed: whether its head holds a folded line, and
 * which status, if any, refuses its Transfer-Encoding. The first check takes raw text; the second
 * gets its fields and version from Beast's parser, so it sees heads that Beast itself lets
 * through. Both run over tables, where a refusal of 0 means the request may go on.
 */
#include <gtest/gtest.h>

#include <string>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "http/server/framing.hpp"

namespace {

namespace bhttp = boost::beast::http;

TEST(Framing, FoldedLinesAreFoundOnlyAfterALineBreak) {
  struct Case {
    std::string head;
    bool folded;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n\tb\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a b\t c\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", false},
      {"GET / HTTP/1.1\r\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(http::HasObsoleteLineFolding(c.head), c.folded) << c.head;
}

// Only an unfinished head fails the helper; an error that put leaves after the head goes into the
// message alone. version() is 11 for HTTP/1.1 and 10 for HTTP/1.0.
unsigned Refusal(const std::string& head) {
  bhttp::request_parser<bhttp::empty_body> parser;
  boost::system::error_code error;
  parser.put(boost::asio::buffer(head), error);
  EXPECT_TRUE(parser.is_header_done()) << head << ": " << error.message();
  http::Fields fields;
  for (const auto& field : parser.get()) fields.Add(field.name_string(), field.value());
  return http::TransferEncodingRefusal(fields, static_cast<int>(parser.get().version()));
}

// A well-formed list that ends in chunked after another coding gives 501; a list that ends
// otherwise, repeats chunked or holds a malformed element gives 400.
TEST(Framing, OnlyChunkedAloneFramesABody) {
  struct Case {
    const char* fields;
    unsigned refusal;
  } cases[] = {
      {"", 0},
      {"Transfer-Encoding: chunked\r\n", 0},
      {"Transfer-Encoding: CHUNKED\r\n", 0},
      {"Transfer-Encoding: gzip\r\n", 400},
      {"Transfer-Encoding: chunked, gzip\r\n", 400},
      {"Transfer-Encoding: chunked, chunked\r\n", 400},
      {"Transfer-Encoding: \r\n", 400},
      {"Transfer-Encoding: gzip, chunked\r\n", 501},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501},
      {"Transfer-Encoding: identity\r\nContent-Length: 0\r\n", 400},
      // Codings with parameters, and list elements that are not tokens.
      {"Transfer-Encoding: chunked;x=1\r\n", 400},
      {"Transfer-Encoding: chunked ; x=1\r\n", 400},
      {"Transfer-Encoding: chunked;\r\n", 400},
      {"Transfer-Encoding: gzip;q=1, chunked\r\n", 400},
      {"Transfer-Encoding: \"chunked\"\r\n", 400},
      {"Transfer-Encoding: a b, chunked\r\n", 400},
      {"Transfer-Encoding: chunked, \r\n", 0},
      {"Transfer-Encoding: , chunked\r\n", 0},
  };
  for (const Case& c : cases) {
    std::string head = std::string("POST / HTTP/1.1\r\nHost: h\r\n") + c.fields + "\r\n";
    EXPECT_EQ(Refusal(head), c.refusal) << c.fields;
  }
  // The same field passes on HTTP/1.1, so this refusal comes from the version alone.
  EXPECT_EQ(Refusal("POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"), 400u);
}

}  // namespace
